// Small pieces shared by the engine's procedures: the user-visible message texts, directory
// paths, and the rule that a file already gone (error 53) lets a step count as done.
#pragma once

#include "platform/error.hpp"
#include "platform/filesystem.hpp"
#include "platform/path.hpp"
#include "platform/platform.hpp"
#include "platform/text.hpp"

namespace quorvel {

namespace message {
inline constexpr char32_t kErrorPrefix[] = U"Error: ";
inline constexpr char32_t kStoppedAt[] = U" Stopped renaming at file: ";
inline constexpr char32_t kDirectoryUnreadable[] =
    U"The selected directory could not be read. It may have been moved or deleted by another "
    U"program. Pick a new directory.";
inline constexpr char32_t kNameTooLong[] = U"Error: File name is too long; ";
inline constexpr char32_t kKeepsItsName[] = U". The file keeps its name: ";
inline constexpr char32_t kArchiveTitle[] = U"Quorvel: Archive Test";
inline constexpr char32_t kNoExtension[] = U"Please select or enter a file type extension.";
inline constexpr char32_t kLineBreak[] = U"\r\n";  // between the lines of a message
inline constexpr char32_t kNoTrash[] =
    U"It cannot be brought back: there is no Trash for it, so it is deleted for good.";
}  // namespace message

// "Error: " + description, ended as a sentence.
inline Text errorMessage(const RunError& e) {
    return sentence(Text(message::kErrorPrefix) + e.description());
}

// "Error: " + description + " Stopped renaming at file: " + the file as shown.
inline Text stoppedMessage(const RunError& e, const Text& file) {
    return errorMessage(e) + message::kStoppedAt + file;
}

// Runs one step of a procedure. When the step fails because its file is already gone
// (error 53) it counts as done and the procedure goes on; any other error passes on to the
// procedure's own handler. Returns whether the step ran without that error.
template <class Step>
bool runStep(Step&& step) {
    try {
        step();
        return true;
    } catch (const RunError& e) {
        if (e.number() != ErrorKind::kFileNotFound)
            throw;
        return false;
    }
}

// Takes the file at `path` away as a deleting rule or answer does: into the Trash of its
// medium where it has one, deleted for good otherwise; the user services are told which. A
// file already gone counts as taken away. `cause` is the deleting rule's words (empty for a
// damaged archive).
inline void takeAway(Platform& platform, const Text& path, const Text& cause) {
    runStep([&] {
        if (const std::optional<TrashPlace> place = moveToTrash(platform.fs, path)) {
            platform.ui.fileGone({GoneKind::kTrashed, path, place->file, cause});
            return;
        }
        platform.fs.remove(path);
        platform.ui.fileGone({GoneKind::kDeleted, path, Text(), cause});
    });
}

}  // namespace quorvel
