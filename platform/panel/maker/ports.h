// Sivra's ports as the CAN-module library reaches them (the two are one maker's
// libraries over one serial driver).
#pragma once
#include <cstddef>
#include <string>

namespace panel::maker {

bool PortReady(int port);
void PortWrite(int port, const std::string& bytes);
// One received line as Receive_Cmd delivers it (at most max_chars before its CR).
bool TakeLine(int port, std::string* line, size_t max_chars);

}  // namespace panel::maker
