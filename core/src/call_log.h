#pragma once

namespace core {

class Call;

// Appends the call to the call log when it is an input or an action (not a
// plain query). Values of secret arguments are written as "***".
void recordCall(const Call& call);

// Opens the log of the current HOME (making its folder) ahead of the first
// call, so that the first call does not pay for it. A later change of HOME
// is still followed.
void prepareCallLog();

} // namespace core
