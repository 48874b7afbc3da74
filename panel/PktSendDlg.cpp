// The packet sender's own handlers: each "Send" button hands one fixed user frame to the
// CAN-module library (marker 7Ch, payload length 10, the identifier and eight data
// bytes, both numbers low byte first); the destroy handling closes the link.
#include "PktSendDlg.h"

#include "PanelLine.h"

#define USER_FRAME_SIZE 13
#define SEND_BUFFER_SIZE 100

static const BYTE Send1Frame[USER_FRAME_SIZE] = {0x7C, 0x0A, 0x00, 0x23, 0x01, 0x11, 0x22,
                                                 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
static const BYTE Send2Frame[USER_FRAME_SIZE] = {0x7C, 0x0A, 0x00, 0x21, 0x03, 0x88, 0x77,
                                                 0x66, 0x55, 0x44, 0x33, 0x22, 0x11};

static void SendUserFrame(const BYTE* frame) {
  BYTE buffer[SEND_BUFFER_SIZE];
  memcpy(buffer, frame, USER_FRAME_SIZE);
  SendCmdBufn(0, buffer, USER_FRAME_SIZE);
}

void CPktSendDlg::OnSend1() { SendUserFrame(Send1Frame); }

void CPktSendDlg::OnSend2() { SendUserFrame(Send2Frame); }

void CPktSendDlg::OnDestroy() {
  CDialog::OnDestroy();
  Close_Com(PANEL_COM_PORT);
}
