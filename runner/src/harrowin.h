#pragma once

namespace runner {

// The whole of Harrowin's main: the application loop with the first window.
int harrowinMain(int argc, char** argv);

} // namespace runner
