#pragma once

#include <string>
#include <vector>

namespace core::texts {

// The English text of a user-interface text name. A name that is English
// already comes back as it is; a snake_case or dashed key gets its words.
// A name may carry values in braces ("Install {Pellora} Printer"): the text
// is looked up with each brace pair emptied ("Install {} Printer") and the
// values go back in, in order, where its text has "{}".
std::string translate(const std::string& name);

// Whether the table has words for `name` (brace values emptied first).
bool hasText(const std::string& name);

// Every name asked for since the process began, each once, in first-asked order.
std::vector<std::string> asked();

} // namespace core::texts
