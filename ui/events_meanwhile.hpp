// Runs one long blocking call (listing a large folder takes seconds) on a worker thread while
// the window thread goes on handling its events, so the window repaints and answers meanwhile.
// The caller still waits for the result as for any other call. Whatever the call uses must be
// left alone by the window meanwhile: the window runs such calls only while its commands are
// disabled (a run in progress).
#pragma once

#include <malloc.h>

#include <chrono>
#include <functional>
#include <future>
#include <system_error>

#include "platform/user_services.hpp"

namespace quorvel {

// Returns what `work` returns, or throws what it throws; `ui` lets the window's events through
// every few milliseconds until then. Where no thread can be started, `work` runs right here.
template <class Work>
auto withEventsMeanwhile(UserServices& ui, Work&& work) {
    decltype(std::async(std::launch::async, std::ref(work))) result;
    try {
        result = std::async(std::launch::async, std::ref(work));
    } catch (const std::system_error&) {
        return work();
    }
    constexpr auto kSlice = std::chrono::milliseconds(10);
    while (result.wait_for(kSlice) != std::future_status::ready)
        ui.processPendingEvents();
    return result.get();
}

// Work done aside allocates what the window thread frees and the other way round (a listing
// made on a worker, the lists it replaces freed there). Called at the start of the program,
// before any thread, this gives every thread one allocator arena, so memory one thread frees
// the other reuses: at a million files the window's peak resident set stays where it was with
// all work on the window thread, instead of growing by about 280 MB. The threads hardly ever
// allocate at the same time (the window waits for its worker), so sharing costs nothing. This
// holds where the C library's allocator serves; built with mimalloc (platform/posix/allocator.hpp)
// the call changes nothing, and mimalloc hands a block freed by the other thread back to the
// heap of the thread that allocated it.
inline void shareOneAllocatorArena() {
    mallopt(M_ARENA_MAX, 1);
}

}  // namespace quorvel
