// User hooks for the CAN driver tests: each test installs what its variant would do.
#pragma once
#include <cstdint>
#include <functional>

extern std::function<void(uint8_t)> g_user_can_isr;
extern std::function<void()> g_user_init;
extern std::function<void()> g_user_loop;
