#pragma once
// The page's four JSON stores, one file each in the data folder. Saves are
// queued and written by the "persist" thread, each file replaced atomically;
// a save returns once its value is on disk, or with the write's error.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace corvane {

// "invalid store name" unless one of session, clipboard, settings, snippets.
Result<void> check_store_name(const std::string& name);
Result<void> save_store(const std::string& name, Json value);
Result<std::optional<Json>> load_store(const std::string& name);
// Writes every queued value before it returns; answers the error of each
// store whose last write failed (what it holds on disk is older).
std::vector<std::string> flush_store_writes();
// flush_store_writes told to the user in one text; none when all is saved.
std::optional<std::string> unsaved_stores_text();
// Temporary files left by a process that was killed while writing.
void remove_stale_store_files();
// Writes one store file now (temporary file, fsync, rename, folder fsync).
Result<void> write_store_file(const std::string& name, const Json& value);

// The folder the stores live in: the data folder unless a test sets another.
std::filesystem::path store_dir();
void set_store_dir_for_tests(std::filesystem::path dir);

}  // namespace corvane
