#pragma once
// Copying a project to another volume, with a size check, and the list of
// volumes to copy to.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/result.h"

namespace quorvane::archive {

// Copies the project folder `source_path` into `destination_dir` and answers
// the copy's path. The source is never changed; it is held open once (below
// the home folder reached from there without following links) and read,
// measured and compared only through that handle. Links inside it are copied
// as links. The copy is made in a hidden folder of the destination, checked
// against the source, flushed to the disk and only then given the project's
// name (never replacing anything), so a partial copy never carries the name,
// whenever the run stops. Before anything is copied, the destination is
// tried for what the project needs of it: an entry a stick's exFAT or FAT
// cannot hold (a link, a pipe, a name with ':' or one that differs from
// another only in case, extended attributes) is refused up front as
// "Refusing to archive into {destination}: {entry} is a symbolic link, which
// that volume cannot hold; nothing was copied". Modes the destination shows
// of its own and times it keeps to the second (or two) do not stop the copy;
// where it keeps no access lists, each entry gets bits that let in no one its
// list kept out. A copy that breaks off is removed again, and so is
// one whose total size differs from the source's by more than a hundredth of
// it, or that does not hold every file of the source as the source has it
// now (the same names, kinds, file sizes and times, link texts: nothing came,
// went or changed while it was copied). What a killed run left hidden, in a
// folder it marked as its own, is removed by the next run into that
// destination. Either path given relative is refused:
// "Refusing to archive {source}: the path is not absolute", or "Refusing to
// archive into {destination}: …".
Result<std::string> archive_project(const std::string& source_path, const std::string& destination_dir);

// Whether a copy of `copy` bytes is close enough to a source of `source` bytes.
bool sizes_match(std::uint64_t source, std::uint64_t copy);

// The entries of `root` (the platform's "/Volumes") as full paths, in listing
// order, without the system volume's two names and without the hidden folders
// copies are made in. Empty when `root` is missing or cannot be listed.
std::vector<std::string> list_volumes(const std::filesystem::path& root);

}  // namespace quorvane::archive
