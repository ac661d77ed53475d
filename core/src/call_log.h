#pragma once

namespace core {

class Call;

// Appends the call to the call log when it is an input or an action (not a
// plain query). Values of secret arguments are written as "***".
void recordCall(const Call& call);

} // namespace core
