/*
 * Answers desktop questions from memory where it can and from the system otherwise. sample() opens
 * a numbered pass and runs sample_foreground with this object as its source, so the questions come
 * back to the overrides here; each one stamps its window or process with the pass, and unstamped
 * entries are dropped at the end. No lock guards this state, so calls must not overlap.
 */
#include "platform/desktop_memo.hpp"

#include <utility>

namespace dunmora::platform {

FocusEvent DesktopMemo::sample(const std::vector<DisplayInfo>& displays) {
    // Must precede every question: slots start at pass 0, which has to differ from the current
    // pass to count as unasked.
    ++pass_;
    // Display frames compare exactly: a NaN never matches, and the frames are worked out afresh.
    if (!displays_ || *displays_ != displays) {
        for (auto& [handle, memo] : windows_) {
            memo.frame_rect.reset();
            memo.frame.reset();
        }
        system_.displays_changed();
        displays_ = displays;
    }
    FocusEvent event = sample_foreground(*this, displays);
    // Runs after the sample, when everything met carries the current pass. Dropping a process
    // entry also releases the held process.
    std::erase_if(windows_, [&](const auto& entry) { return entry.second.seen != pass_; });
    std::erase_if(processes_, [&](const auto& entry) { return entry.second.seen != pass_; });
    return event;
}

DesktopMemo::WindowMemo& DesktopMemo::window(NativeWindow handle) {
    // References into an unordered_map survive insertions, so callers may keep this one while
    // nested questions add windows; only erasing the entry ends it.
    WindowMemo& memo = windows_[handle];
    memo.seen = pass_;
    return memo;
}

template <typename T, typename Ask>
T DesktopMemo::answer(PassAnswer<T>& slot, Ask ask) {
    // The pass number decides, not the value, so false or none is remembered too. The stamp comes
    // last: if ask() throws, the slot stays unanswered.
    if (slot.pass != pass_) {
        slot.value = ask();
        slot.pass = pass_;
    }
    return slot.value;
}

ProcessId DesktopMemo::window_pid(NativeWindow handle) {
    WindowMemo& memo = window(handle);
    if (memo.pid) return *memo.pid;
    const ProcessId pid = system_.window_pid(handle);
    if (pid != 0) memo.pid = pid;  // 0: the query failed, asked again next time
    return pid;
}

std::string DesktopMemo::class_name(NativeWindow handle) {
    WindowMemo& memo = window(handle);
    if (memo.class_name) return *memo.class_name;
    std::string name = system_.class_name(handle);
    if (!name.empty()) memo.class_name = name;  // empty: unreadable, asked again next time
    return name;
}

bool DesktopMemo::is_visible(NativeWindow handle) {
    return answer(window(handle).visible, [&] { return system_.is_visible(handle); });
}

std::uint64_t DesktopMemo::ex_style(NativeWindow handle) {
    return answer(window(handle).ex_style, [&] { return system_.ex_style(handle); });
}

bool DesktopMemo::is_cloaked(NativeWindow handle) {
    return answer(window(handle).cloaked, [&] { return system_.is_cloaked(handle); });
}

std::optional<EdgeRect> DesktopMemo::extended_frame(NativeWindow handle) {
    return answer(window(handle).extended, [&] { return system_.extended_frame(handle); });
}

std::optional<EdgeRect> DesktopMemo::window_rect(NativeWindow handle) {
    return answer(window(handle).rect, [&] { return system_.window_rect(handle); });
}

std::optional<Rect> DesktopMemo::logical_frame(NativeWindow handle) {
    const std::optional<EdgeRect> rect = window_rect(handle);
    WindowMemo& memo = window(handle);
    // A cleared frame_rect never equals a real rectangle, so a display change forces the frame to
    // be worked out again.
    if (rect && memo.frame_rect == rect) return memo.frame;
    std::optional<Rect> frame = window_frame(*this, handle);
    // Without a rectangle there is nothing to compare next time, so the frame is returned but not
    // stored.
    if (rect) {
        memo.frame_rect = rect;
        memo.frame = frame;
    }
    return frame;
}

std::optional<std::string> DesktopMemo::image_path(ProcessId pid) {
    ProcessMemo& memo = processes_[pid];
    memo.seen = pass_;
    if (memo.held) return memo.image_path;
    if (auto held = system_.hold_process(pid)) {
        // Read before the move below, which leaves `held` empty.
        memo.image_path = held->image_path();
        memo.held = std::move(held);
        return memo.image_path;
    }
    // The process could not be held open, so its path is not stored and the next call tries to
    // hold it again.
    return system_.image_path(pid);
}

ProcessId DesktopMemo::own_pid() {
    if (!own_pid_) own_pid_ = system_.own_pid();
    return *own_pid_;
}

}  // namespace dunmora::platform
