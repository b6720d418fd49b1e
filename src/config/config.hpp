#pragma once

#include <filesystem>

namespace config {

// QUILLMARSH_DATA_DIR when set to UTF-8 text, else `.quillmarsh` in the home directory, else
// `.quillmarsh` relative to the working directory. Read afresh at every call.
std::filesystem::path data_dir();

}  // namespace config
