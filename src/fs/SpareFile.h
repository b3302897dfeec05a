#pragma once

// A batch's nameless private files made ahead, off its workers: creating one
// is among the dearest steps of a small workbook's replacement (the file
// system looks for a free inode), and the next workbook of a batch is most
// often in the folder of the one before.

#include <cstddef>
#include <functional>

#include "fs/UniqueFd.h"

namespace quendrel::fs {

// While alive, for a batch of `workbooks`: once a replacement takes its
// nameless private file (O_TMPFILE, mode 0600) in a folder, a thread of its
// own makes the next ones in that same folder (through a duplicate of the
// folder's descriptor, never by its path), for the next workbooks there to
// take ready: as many as that folder's workbooks took so far, at most 8,
// made again once half of them are taken. A spare has no name, so nothing
// of it outlives the process or is seen by anyone; those left unused are
// closed when the scope ends. What fails in the making is dropped: the
// workbook that finds no spare makes its own, as without the scope, and
// reports its own error. A batch of one workbook has nothing to prepare for
// and makes none; a scope opened while another is alive does nothing.
class SpareFiles {
public:
    explicit SpareFiles(std::size_t workbooks) noexcept;
    ~SpareFiles();
    SpareFiles(const SpareFiles&) = delete;
    SpareFiles& operator=(const SpareFiles&) = delete;

    // How many replacements took their private file ready, so far.
    std::size_t Taken() const noexcept;
    // Returns once the maker has answered every call for spares so far:
    // made those wanted, or failed to.
    void AwaitMaker() const noexcept;

private:
    bool started_ = false;
};

// Asked on the maker's thread before each spare is made, when set: an errno
// it answers makes the making fail with it. Set only while no SpareFiles is
// alive.
void SetSpareFileFaultHook(std::function<int()> hook);

// For ReplaceFile, on a worker about to make its private file in the folder
// `folderFd`: the spare made there (the same device and inode), or none.
// Either way the maker then prepares the next one for that folder.
[[nodiscard]] UniqueFd TakeSpareFile(int folderFd) noexcept;

} // namespace quendrel::fs
