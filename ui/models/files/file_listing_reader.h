#pragma once

#include "models/files/file_records.h"

namespace app {

// Reads a listing text straight into its entries, without building the
// whole JSON document first: a peer's folder may list 100,000 entries. The
// rules are FileDirectory::fromJson's: a repeated key counts with its last
// value, unknown keys are skipped, and any missing or mistyped key fails
// the whole listing with the first reason in reading order (id, path,
// entries, then each entry's entry_type, modified_time, name, size).
std::optional<FileDirectory> readListing(QByteArrayView utf8, QString* error);

} // namespace app
