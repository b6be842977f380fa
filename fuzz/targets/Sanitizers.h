#pragma once
// The sanitizers' settings of a target (included by exactly one file of each). Freed memory
// waits in a small quarantine and new blocks are not filled: with the defaults, targets that
// build a store or a session per input spend most of their time in fresh pages.
extern "C" const char* __asan_default_options()
{
    return "quarantine_size_mb=16:max_malloc_fill_size=0";
}
