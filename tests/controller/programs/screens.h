// The console programs' screens and the bytes they send, as a person and a module see
// them: banner, slot prompt and menu of each program, pkt_send's two frames.
#pragma once
#include <string>

namespace screens {

const std::string kBoxEdge = "/******************************************************/\r\n";
inline std::string Banner(const std::string& title, const std::string& firmware) {
  return "\r\n" + kBoxEdge + title + "\r\n" + firmware + "\r\n" + kBoxEdge;
}
const std::string kPrompt = "Q4T-CAN slot(0~7):";
// A program's screen up to its first slot prompt.
inline std::string StartScreen(const std::string& title, const std::string& firmware) {
  return Banner(title, firmware) + kPrompt;
}

// Each program's screen up to its first slot prompt, and its menu.
const std::string kLinemonStart = StartScreen("/*           linemon: CAN message to ASCII            */",
                                              "/*             With Firmware : can2txt                */");
const std::string kLinemonMenu = "\r\n\r\nq.Exit\r\n\r\n";

const std::string kPktSendStart = StartScreen("/*            pkt_send: Send binary code              */",
                                              "/*             With Firmware : pkt2can                */");
const std::string kPktSendMenu =
    "\r\n\r\n"
    "a.Send CAN message: id=0x123, data=0x11 0x22 0x33 0x44 0x55 0x66 0x77 0x88\r\n"
    "b.Send CAN message: id=0x321, data=0x88 0x77 0x66 0x55 0x44 0x33 0x22 0x11\r\n"
    "q.Exit\r\n\r\n";

const std::string kTimerctlStart = StartScreen("/*           timerctl: Use Timer Function             */",
                                               "/*             With Firmware : tmrsend                */");
const std::string kTimerctlMenu =
    "\r\n"
    "\r\na.Enable timer function to send a CAN message per 1000 ms\r\n"
    "\r\nb.Disable timer function\r\n"
    "\r\nq.Exit\r\n";

// pkt_send's user frames: marker, payload length 10, identifier, eight data bytes.
const std::string kFrameA("\x7C\x0A\x00\x23\x01\x11\x22\x33\x44\x55\x66\x77\x88", 13);
const std::string kFrameB("\x7C\x0A\x00\x21\x03\x88\x77\x66\x55\x44\x33\x22\x11", 13);

// timerctl's commands.
const std::string kTimerOn = "_A1000\r";
const std::string kTimerOff = "_B\r";

}  // namespace screens
