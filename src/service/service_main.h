#pragma once

namespace service {

// Runs the service program with the process arguments; returns the exit status.
int run(int argc, char** argv);

} // namespace service
