// Forced into every firmware source of the fuzz build (-include): the image's writable
// globals go to sections of their own, which firmware.ld gathers into one range, so the
// harness can put them back to their load values when the module restarts.
#pragma clang section bss = ".q4t.bss" data = ".q4t.data"
