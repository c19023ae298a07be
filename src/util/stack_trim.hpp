// Handing back the stack pages a thread's start touched and no longer uses. Wine commits a new
// thread's whole stack and leaves about 1 MB of it resident before the thread's own code runs;
// with a dozen long-lived threads that is most of the program's idle working set. Each
// long-lived thread calls trim_current_stack() first, on itself; the platform supplies the
// trimming (none by default: a build without one keeps its stacks as they are).
#pragma once

namespace dunmora::util {

using StackTrimmer = void (*)() noexcept;

// Sets the trimming every later trim_current_stack() runs; nullptr turns it off.
void set_stack_trimmer(StackTrimmer trimmer) noexcept;

// Runs the platform's trimming on the calling thread's stack. Safe at any depth: only pages
// below the caller's frame, which no frame uses, are given back.
void trim_current_stack() noexcept;

}  // namespace dunmora::util
