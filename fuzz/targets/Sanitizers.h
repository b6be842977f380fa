#pragma once
// The sanitizers' settings of a target (included by exactly one file of each). Freed memory
// waits in a small quarantine and new blocks are not filled: with the defaults (a 256 MB
// quarantine), every target spends much of its time faulting in fresh pages.
extern "C" const char* __asan_default_options()
{
    return "quarantine_size_mb=16:max_malloc_fill_size=0";
}
