#pragma once

#include <optional>

namespace app {

// How an option check box shows and acts, from the option's decoded value
// and the box's parameters.
struct OptionCheckLook {
    bool shown = false;       // ticked
    bool interactive = false; // the box and its row take a change
    bool dimmed = false;      // the label in the disabled colour
    bool operator==(const OptionCheckLook&) const = default;
};

struct OptionCheckParams {
    bool enabled = true;
    std::optional<bool> fakeValue;
    bool reverse = false;
};

// A fake value replaces what is stored and makes the box disabled; a fixed
// option keeps its value and its colour but takes no change.
OptionCheckLook optionCheckLook(bool stored, bool fixed, const OptionCheckParams& params);

// What a change to `chosen` stores.
inline bool optionCheckStoredValue(bool chosen, bool reverse) { return reverse ? !chosen : chosen; }

} // namespace app
