// The framework on its own: wide formatting and conversions; a test dialog for message
// maps, timers, message boxes and the dialog's end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "paneldriver.h"
#include "panelfw.h"

// ---- the test program's resources: one dialog with an edit box, a combo box, two buttons
namespace {
// Button 13 is in the template but has no entry in the message map, so that a click without a
// handler can be tried.
const DLGITEMDATA kItems[] = {
    {"EDIT", 10, L"", WS_VISIBLE | WS_BORDER, 0, 4, 4, 40, 12},
    {"COMBOBOX", 11, NULL, WS_VISIBLE | CBS_DROPDOWN, 0, 50, 4, 40, 50},
    {"BUTTON", 12, L"Go", WS_VISIBLE, 0, 4, 20, 30, 12},
    {"BUTTON", 13, L"Unmapped", WS_VISIBLE, 0, 40, 20, 30, 12},
};
// The last number is the count of kItems and has to follow when a control is added or removed.
const DLGTEMPLATEDATA kDialogs[] = {{7, WS_POPUP | WS_CAPTION, 0, 0, 0, 100, 40, L"Test", L"System", 8, kItems, 4}};
// Each record names the dialog, the control, the message and a narrow text. The byte F6h in the
// second one checks that texts are widened on their way into the list.
const DLGINITDATA kInit[] = {{7, 11, CB_ADDSTRING, "one"}, {7, 11, CB_ADDSTRING, "tw\xF6"}};
const char* const kRows[] = {"0F", "F0"};
const ICONIMAGEDATA kImages[] = {{2, 2, 16, kRows}};
const ICONDATA kIcons[] = {{5, kImages, 1}};
const STRINGDATA kStrings[] = {{AFX_IDS_APP_TITLE, L"fwtest"}};
}  // namespace
// Every table is followed by its count, except the version, which this program lacks. The object
// stands outside the unnamed namespaces because the framework needs to find it by its global name.
const AFX_RESOURCES afxProgramResources = {kDialogs, 1, kInit, 2, kIcons, 1, nullptr, kStrings, 1};

namespace {

using panel::test::Driver;

// Counts what reaches it.
class CTestDlg : public CDialog {
 public:
  CTestDlg() : CDialog(7) {}
  int go = 0, timers = 0, destroys = 0, inits = 0;
  std::vector<UINT_PTR> timer_ids;
  std::vector<panel::Micros> timer_times;
  bool exit_on_go = false;
  UINT_PTR start_timer_on_go = 0;
  CEdit m_edit;
  CComboBox m_combo;

 protected:
  // Ties the members to the controls with ids 10 and 11. The base class's OnInitDialog triggers
  // this, so m_edit and m_combo are usable only after that call.
  virtual void DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, 10, m_edit);
    DDX_Control(pDX, 11, m_combo);
  }
  virtual BOOL OnInitDialog() {
    ++inits;
    CDialog::OnInitDialog();
    return TRUE;
  }
  // The timer starts before EndDialog, so with both options set the dialog ends while a timer is
  // still running.
  afx_msg void OnGo() {
    ++go;
    if (start_timer_on_go) SetTimer(start_timer_on_go, 5, NULL);
    if (exit_on_go) EndDialog(IDOK);
  }
  afx_msg void OnTimer(UINT_PTR id) {
    ++timers;
    timer_ids.push_back(id);
    // Virtual time in microseconds: a 5 ms timer set at 0 is noted as 5000.
    timer_times.push_back(panel::TheWorld().Now());
    CDialog::OnTimer(id);
  }
  // KillTimer comes after the base class's handler on purpose of the test: the window must still
  // be valid at that point.
  afx_msg void OnDestroy() {
    ++destroys;
    CDialog::OnDestroy();
    KillTimer(1);
  }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CTestDlg, CDialog)
  ON_BN_CLICKED(12, OnGo)
  ON_WM_TIMER()
  ON_WM_DESTROY()
END_MESSAGE_MAP()

class CTestApp : public CWinApp {
 public:
  CTestDlg* dlg = nullptr;
  INT_PTR result = 0;
  // Shows the dialog modally and returns FALSE, so the program ends with it and enters no main
  // loop. Each test has to point dlg at its own dialog before RunApp; the pointer does not own it.
  virtual BOOL InitInstance() {
    m_pMainWnd = dlg;
    result = dlg->DoModal();
    return FALSE;
  }
};
CTestApp theTestApp;

TEST(WideText, FormatsIntoTheArrayItHasAndAlwaysTerminates) {
  struct Case { const wchar_t* fmt; int a; const wchar_t* out; };
  const Case cases[] = {
      {L"Code=%d", -2, L"Code=-2"},          {L"Code=%d", INT32_MIN, L"Code=-2147483648"},
      {L"%u", 65535, L"65535"},              {L"%04X", 0xAB, L"00AB"},
      {L"%x|%5d|%-3d|", 255, L"ff|  255|255|"}, {L"100%%", 0, L"100%"},
  };
  for (const Case& c : cases) {
    wchar_t buf[100];
    // The value is passed three times so that one call serves formats with none, one or three
    // fields; surplus arguments are ignored.
    wsprintf(buf, c.fmt, c.a, c.a, c.a);
    EXPECT_EQ(std::wstring(buf), c.out) << c.fmt;
  }
  wchar_t small[8];
  // The full text has 16 characters. The array overload knows its size of 8, writes 7 and a
  // terminator, and returns the number written.
  EXPECT_EQ(wsprintf(small, L"Error Code=%d", 12345), 7);
  EXPECT_EQ(std::wstring(small), L"Error C");
  wchar_t s[20];
  wsprintf(s, L"[%s|%.2s]", L"abc", L"xyz");
  EXPECT_EQ(std::wstring(s), L"[abc|xy]");
}

TEST(WideText, ConversionsNeverFailAndAlwaysTerminate) {
  // Narrow to wide: every byte converts, 80h-FFh included.
  const char bytes[] = "Message:\x80\xC4\xFF!";
  wchar_t wide[100];
  // Twelve characters and the terminator make 13. Each byte keeps its value, so 80h becomes
  // U+0080.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, bytes, -1, wide, 100), 13);
  EXPECT_EQ(std::wstring(wide), std::wstring(L"Message:\x80\xC4\xFF!"));
  // Cut to the output and still terminated.
  wchar_t four[4];
  // The Windows function returns 0 when the output is too small; this one cuts the text and
  // returns what it wrote, terminator included.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abcdef", -1, four, 4), 4);
  EXPECT_EQ(std::wstring(four), L"abc");
  // Wide to narrow: outside the page becomes '?'.
  char narrow[10];
  BOOL used = FALSE;
  // The count is three characters and the terminator. U+03A9 has no place in the page and sets the
  // flag, while U+00E9 fits as E9h.
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, L"7\x03A9\x00E9", -1, narrow, 10, NULL, &used), 4);
  EXPECT_EQ(std::string(narrow), "7?\xE9");
  EXPECT_TRUE(used);
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, L"1234567890123", -1, narrow, 10, NULL, NULL), 10);
  EXPECT_EQ(std::string(narrow), "123456789");
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, L"", -1, narrow, 10, NULL, NULL), 1);
  EXPECT_EQ(narrow[0], 0);
  // An explicit length without a terminator is still terminated.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "xyz", 2, wide, 100), 3);
  EXPECT_EQ(std::wstring(wide), L"xy");
}

TEST(Dialog, InitDataBindingAndTextsAsTheControlsHoldThem) {
  CTestDlg dlg;
  theTestApp.dlg = &dlg;
  Driver ui;
  ui.Do([&] {
    EXPECT_EQ(dlg.inits, 1);
    EXPECT_EQ(ui.Items(11), std::vector<std::wstring>({L"one", L"tw\xF6"}));
    EXPECT_EQ(dlg.m_combo.GetCount(), 2);
    EXPECT_EQ(dlg.m_combo.GetCurSel(), CB_ERR);
    dlg.m_edit.SetWindowText(L"0123456789abc");
    wchar_t buf[10];
    EXPECT_EQ(dlg.m_edit.GetWindowText(buf, 10), 9);
    EXPECT_EQ(std::wstring(buf), L"012345678");
    EXPECT_EQ(dlg.GetDlgItemText(10, buf, 4), 3u);
    EXPECT_EQ(std::wstring(buf), L"012");
  });
  ui.Select(11, 1).Do([&] {
    EXPECT_EQ(dlg.m_combo.GetCurSel(), 1);
    EXPECT_EQ(ui.Text(11), L"tw\xF6");
  });
  ui.Type(11, L"typed").Do([&] { EXPECT_EQ(dlg.m_combo.GetCurSel(), CB_ERR) << "typing leaves no selection"; });
  ui.RunApp();
  // The dialog object itself is still alive here; only its window and the handles to it are gone.
  EXPECT_EQ(theTestApp.m_pMainWnd, nullptr) << "the main window pointer dies with the window";
  EXPECT_EQ(dlg.m_hWnd, nullptr);
  EXPECT_EQ(dlg.m_edit.m_hWnd, nullptr);
}

TEST(Dialog, ClicksReachTheirMappedHandlerAndUnmappedOnesNothing) {
  CTestDlg dlg;
  theTestApp.dlg = &dlg;
  Driver ui;
  ui.Click(12).Click(13).Click(12).Do([&] { EXPECT_EQ(dlg.go, 2); });
  ui.RunApp();
  EXPECT_EQ(dlg.go, 2);
}

TEST(Dialog, EveryWayOfEndingDestroysOnceWithTheWindowStillValid) {
  struct Case { const char* what; std::function<void(Driver&)> end; INT_PTR result; };
  const Case cases[] = {
      {"a handler's EndDialog", [](Driver& d) { d.Click(12); }, IDOK},
      {"the caption's OK", [](Driver& d) { d.CaptionOk(); }, IDOK},
      {"Esc", [](Driver& d) { d.Escape(); }, IDCANCEL},
      {"the close box", [](Driver& d) { d.Close(); }, IDCANCEL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CTestDlg dlg;
    // Both options act in the handler of button 12, so they matter only in the row that clicks it.
    dlg.exit_on_go = true;
    dlg.start_timer_on_go = 1;
    theTestApp.dlg = &dlg;
    Driver ui;
    c.end(ui);
    ui.Do([] { ADD_FAILURE() << "no step runs after the dialog ended"; });
    EXPECT_EQ(ui.RunApp(), 0);
    EXPECT_EQ(theTestApp.result, c.result);
    EXPECT_EQ(dlg.destroys, 1);
    EXPECT_EQ(ui.Destroyed(), 1);
    // The driver's view of the dialog can still be read after the end, and the timer started by
    // the click must be gone from it.
    EXPECT_TRUE(ui.Dialog().timers.empty());
  }
}

TEST(Timers, OneTimerPerIdRestartedBySetTimerAndSilentAfterKill) {
  CTestDlg dlg;
  theTestApp.dlg = &dlg;
  Driver ui;
  ui.Do([&] { dlg.SetTimer(1, 5, NULL); })
      .Wait(3)
      .Do([&] { dlg.SetTimer(1, 5, NULL); })  // restarts: the next one at 8 ms
      .Wait(20)
      .Do([&] {
        // The second SetTimer comes at 3 ms, which drops the tick due at 5 and counts anew: 8, 13,
        // 18, 23. The last one falls exactly on the end of the 20 ms wait and is still delivered.
        EXPECT_EQ(dlg.timer_times, std::vector<panel::Micros>({8000, 13000, 18000, 23000}));
        EXPECT_EQ(ui.Timers(), std::vector<UINT_PTR>({1}));
        EXPECT_TRUE(dlg.KillTimer(1));
        EXPECT_FALSE(dlg.KillTimer(1)) << "a second kill finds nothing";
      })
      .Wait(50)
      .Do([&] { EXPECT_EQ(dlg.timers, 4); });
  ui.RunApp();
}

TEST(MessageBoxes, ModalWithTheProgramNameAsDefaultCaptionAndTimersGoingOn) {
  CTestDlg dlg;
  theTestApp.dlg = &dlg;
  Driver ui;
  // IDOK is not 0, so a 0 means that MessageBox has not returned yet.
  int answer = 0;
  // The timer is set just before the box opens, so a wait of 12 ms sees its ticks at 5 and 10 ms.
  // Those and the later steps run while the MessageBox step is still waiting for its answer.
  ui.HoldBoxes()
      .Do([&] { dlg.SetTimer(2, 5, NULL); })
      .Do([&] { answer = dlg.MessageBox(L"Close com Err"); })
      .Do([&] { EXPECT_TRUE(ui.BoxOpen()); })
      .Wait(12)
      .Do([&] { EXPECT_EQ(dlg.timers, 2) << "the box's loop delivers timers"; })
      .Do([&] { EXPECT_FALSE(panel::UserClick(12)) << "the box holds the dialog"; })
      .Do([&] { EXPECT_EQ(answer, 0) << "not yet returned"; })
      .CloseBox()
      .Do([&] { EXPECT_EQ(answer, IDOK); });
  ui.RunApp();
  ASSERT_EQ(ui.Boxes().size(), 1u);
  EXPECT_EQ(ui.Boxes()[0].caption, L"fwtest");
  EXPECT_EQ(ui.Boxes()[0].text, L"Close com Err");
}

TEST(Application, IconsByIdAndTheTitleAsName) {
  EXPECT_NE(theTestApp.LoadIcon(5), nullptr);
  EXPECT_EQ(theTestApp.LoadIcon(6), nullptr);
  CTestDlg dlg;
  theTestApp.dlg = &dlg;
  Driver ui;
  ui.RunApp();
  EXPECT_EQ(std::wstring(theTestApp.m_pszAppName), L"fwtest");
}

}  // namespace
