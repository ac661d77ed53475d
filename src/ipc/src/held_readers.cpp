// The readers of content held before its tag, for every enum.

#include "schema.h"

namespace ipc::detail {

#define IPC_INSTANTIATE_HELD(C, T) template T C::read_content<TreeIn>(std::size_t, TreeIn&);
IPC_HELD_READERS(IPC_INSTANTIATE_HELD)
#undef IPC_INSTANTIATE_HELD

} // namespace ipc::detail
