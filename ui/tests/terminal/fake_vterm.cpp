// Stands in for a libvterm of another version: it answers to the library's
// name and has vterm_new and vterm_free, but none of the other functions the
// terminal calls.

namespace {

int terminals = 0;
int freed = 0;

} // namespace

extern "C" {

__attribute__((visibility("default"))) void* vterm_new(int, int)
{
    ++terminals;
    return &terminals;
}

__attribute__((visibility("default"))) void vterm_free(void* vt)
{
    if (vt == &terminals) {
        ++freed;
    }
}

__attribute__((visibility("default"))) int fake_vterm_freed()
{
    return freed;
}
}
