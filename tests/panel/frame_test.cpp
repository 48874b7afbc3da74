// The application and dialog frame of one program (built once per program and line):
// start, "Configure" against faked library results, the slot and bit-rate boxes, and the
// ways the dialog ends.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "PanelApp.h"
#include "PanelLine.h"
#include "panelmaker.h"
#include "paneldriver.h"
#include "resource.h"

namespace {

using panel::maker::Call;
using panel::maker::CallsOf;
using panel::maker::ForceNext;
using panel::test::Driver;

#if defined(PANEL_LINE_LUMO)
constexpr bool kLumo = true;
#else
constexpr bool kLumo = false;
#endif
#if defined(PANEL_PROGRAM_LINEMON)
// The taller LINEMON dialog also holds the receive box, which spans y 62 to 76 and so would not
// fit a height of 68.
constexpr short kHeight = 89;
#else
constexpr short kHeight = 68;
#endif

// The library calls of a run as "op(args)" texts.
std::vector<std::string> CallTexts() {
  // Writes the library's call log as text, in call order, so that a whole run compares with one
  // list of strings. The arguments are 64-bit, so a DWORD of all ones prints as 4294967295 and not
  // as -1.
  std::vector<std::string> v;
  for (const Call& c : panel::maker::Calls()) {
    std::string s = c.op + "(";
    for (size_t i = 0; i < c.args.size(); ++i) s += (i ? "," : "") + std::to_string(c.args[i]);
    v.push_back(s + ")");
  }
  return v;
}

// These constants are built at run time from one another, top to bottom. kPort must stay above
// kOpen and kClose, because they read it while they are being initialised.
const std::string kPort = std::to_string(PANEL_COM_PORT);
const std::string kOpen = "Open_Com(" + kPort + ",115200,8,0," + std::to_string(PANEL_OPEN_LAST) + ")";
const std::string kClose = "Close_Com(" + kPort + ")";
const std::string kRoute3 = "ChangeSlotToQ4T(3)";
// The set-up call expected for list entry 7. Tests that compare with it have to select that entry.
const std::string kInit1M = "Q4TCANInit(1000000,0,0,0,4294967295,0,0)";

// The member ui is constructed before the constructor's body calls Reset. Tests that loop over
// cases leave ui idle and build their own Driver for each case, after a Reset of their own.
struct Frame : ::testing::Test {
  Frame() { panel::maker::Reset(); }
  Driver ui;
};

TEST_F(Frame, StartShowsTheTemplateWithItsListAndNothingChosen) {
  // Do only queues the step; it runs inside RunApp below, while the dialog is up. Locals captured
  // by reference must therefore live until RunApp returns. A failing ASSERT in the step leaves
  // just the lambda, not the test.
  ui.Do([&] {
    panel::DialogState d = ui.Dialog();
    EXPECT_EQ(d.template_id, UINT(IDD_MAIN_DIALOG));
    EXPECT_EQ(d.caption, PANEL_PROGRAM_NAME);
    EXPECT_EQ(d.font, L"System");
    EXPECT_EQ(d.point_size, 8);
    EXPECT_EQ(d.cx, 167);
    EXPECT_EQ(d.cy, kHeight);
    EXPECT_TRUE(d.ex_style & WS_EX_CAPTIONOKBTN);
    HICON icon = AfxGetApp()->LoadIcon(IDI_APP_ICON);
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(d.big_icon, icon);
    EXPECT_EQ(d.small_icon, icon);
    EXPECT_TRUE(d.centred);
    EXPECT_TRUE(d.timers.empty());
    const panel::ControlState* slot = d.Control(IDC_SLOT);
    const panel::ControlState* baud = d.Control(IDC_BAUD);
    ASSERT_TRUE(slot && baud);
    EXPECT_EQ(slot->cls, "EDIT");
    EXPECT_EQ(slot->text, L"");
    EXPECT_EQ(baud->cls, "COMBOBOX");
    EXPECT_EQ(baud->cursel, CB_ERR);
    EXPECT_EQ(baud->text, L"");
    // The list index chooses the bit rate, so the entries must keep the order in which they were
    // added. A sorted box would move them and pair the texts with the wrong rates.
    EXPECT_FALSE(baud->style & CBS_SORT);
    // The two lowest style bits hold the kind of combo box. CBS_DROPDOWN has an edit field the
    // user can type in, which the test without a chosen rate relies on.
    EXPECT_EQ(baud->style & 3, DWORD(CBS_DROPDOWN));
    const std::vector<std::wstring> list = {L"  10K bps", L"  20K bps", L"  50K bps", L"125K bps",
                                            L"250K bps",  L"500K bps",  L"800K bps",  L"  1 M bps"};
    EXPECT_EQ(baud->items, list);
    for (const panel::ControlState& c : d.controls) {
      if (c.cls != "BUTTON") continue;
      EXPECT_EQ(c.style & BS_DEFPUSHBUTTON, 0u) << "no default button";
    }
    EXPECT_TRUE(panel::maker::Calls().empty()) << "nothing is opened at start";
  });
  // Runs the queued steps and then lets the program end; the value is its exit code. Without this
  // call none of the checks above would run.
  EXPECT_EQ(ui.RunApp(), 0);
  EXPECT_EQ(ui.Opened(), 1);
}

TEST_F(Frame, ControlsStandAtTheirTemplatePlacesForThisProgramAndLine) {
  struct Place { int id; const char* cls; const wchar_t* text; short x, y, cx, cy; };
#if defined(PANEL_PROGRAM_LINEMON)
  // For a combo box the template height covers the opened list too, so this number differs between
  // the lines while the closed box stands at the same place.
  const short drop = kLumo ? 75 : 69;
  const Place places[] = {{IDC_SLOT, "EDIT", L"", 11, 19, 35, 12},        {IDC_BAUD, "COMBOBOX", L"", 59, 19, 51, drop},
                          {IDC_CONFIGURE, "BUTTON", L"Configure", 117, 18, 39, 13},
                          {IDC_START, "BUTTON", L"Start", 7, 42, 39, 13}, {IDC_STOP, "BUTTON", L"Stop", 62, 42, 39, 13},
                          {IDC_EXIT, "BUTTON", L"Exit", 117, 42, 39, 13}, {IDC_RECEIVE, "EDIT", L"", 7, 62, 150, 14}};
#elif defined(PANEL_PROGRAM_PKT_SEND)
  const short drop = kLumo ? 74 : 71;
  const wchar_t* configure = kLumo ? L"Configure" : L"Config";
  const Place places[] = {{IDC_SLOT, "EDIT", L"", 11, 19, 35, 12},         {IDC_BAUD, "COMBOBOX", L"", 59, 19, 51, drop},
                          {IDC_CONFIGURE, "BUTTON", configure, 117, 19, 39, 13},
                          {IDC_SEND1, "BUTTON", L"Send 1", 7, 42, 39, 13}, {IDC_SEND2, "BUTTON", L"Send 2", 62, 42, 39, 13},
                          {IDC_EXIT, "BUTTON", L"Exit", 117, 42, 39, 13}};
#else
  const bool lumo = kLumo;
  const Place places[] = {{IDC_SLOT, "EDIT", L"", 11, 19, 35, 12},
                          {IDC_BAUD, "COMBOBOX", L"", 59, 19, 51, short(lumo ? 62 : 58)},
                          {IDC_CONFIGURE, "BUTTON", L"Configure", short(lumo ? 117 : 121), short(lumo ? 19 : 15), 39, 13},
                          {IDC_SEND, "BUTTON", L"Send", 7, 42, 39, 13},
                          {IDC_STOP, "BUTTON", L"Stop", 62, 42, 39, 13},
                          {IDC_EXIT, "BUTTON", L"Exit", 117, 42, 39, 13}};
#endif
  ui.Do([&] {
    panel::DialogState d = ui.Dialog();
    for (const Place& p : places) {
      // Puts the control's id into each failure message, since the checks below are the same for
      // every row.
      SCOPED_TRACE(p.id);
      const panel::ControlState* c = d.Control(p.id);
      ASSERT_NE(c, nullptr);
      EXPECT_EQ(c->cls, p.cls);
      EXPECT_EQ(c->text, p.text);
      // Comparing the four numbers as one vector shows the whole rectangle when any of them is
      // off.
      EXPECT_EQ(std::vector<short>({c->x, c->y, c->cx, c->cy}), std::vector<short>({p.x, p.y, p.cx, p.cy}));
    }
    int labels = 0;
    // The labels are found by window class and not by id, so they are counted to notice one that
    // is missing or added.
    for (const panel::ControlState& c : d.controls)
      if (c.cls == "STATIC") {
        ++labels;
        EXPECT_TRUE(c.text == L"Slot" || c.text == L"Baud Rate");
        EXPECT_TRUE(c.style & WS_GROUP);
      }
    EXPECT_EQ(labels, 2);
  });
  ui.RunApp();
}

TEST_F(Frame, ResourcesCarryTheIconImagesVersionAndTitleOfThisProgram) {
  const ICONDATA* icon = AfxFindIcon(IDI_APP_ICON);
  ASSERT_NE(icon, nullptr);
  // Must stop the test on a mismatch, because the loop reads images[0] and images[1].
  ASSERT_EQ(icon->imageCount, 2);
  for (int i = 0; i < 2; ++i) {
    const ICONIMAGEDATA& img = icon->images[i];
    EXPECT_EQ(img.width, i == 0 ? 32 : 16);
    EXPECT_EQ(img.height, img.width);
    EXPECT_EQ(img.colours, 16);
    for (int r = 0; r < img.height; ++r) {
      // A row holds one hex digit per pixel, enough for 16 colours. The length is checked first;
      // strspn then equals the width only if every character is an upper-case hex digit.
      ASSERT_EQ(std::strlen(img.rows[r]), size_t(img.width)) << "row " << r;
      EXPECT_EQ(std::strspn(img.rows[r], "0123456789ABCDEF"), size_t(img.width)) << "row " << r;
    }
  }
  const VERSIONDATA* v = afxProgramResources.version;
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(std::vector<WORD>(v->fileVersion, v->fileVersion + 4), std::vector<WORD>({1, 0, 0, 1}));
  EXPECT_EQ(std::vector<WORD>(v->productVersion, v->productVersion + 4), std::vector<WORD>({1, 0, 0, 1}));
  EXPECT_EQ(v->language, 0x0407);
  EXPECT_EQ(v->codePage, 1200) << "Unicode strings";
  EXPECT_EQ(std::wstring(v->companyName), L"Korvane");
  EXPECT_EQ(std::wstring(v->fileVersionText), L"1, 0, 0, 1");
  EXPECT_EQ(std::wstring(v->internalName), PANEL_PROGRAM_NAME);
  EXPECT_EQ(std::wstring(v->originalFilename), std::wstring(PANEL_PROGRAM_NAME) + L".exe");
  EXPECT_EQ(std::wstring(AfxFindString(AFX_IDS_APP_TITLE)), PANEL_PROGRAM_NAME);
}

TEST_F(Frame, ThisLineUsesItsPortAndOpenArgument) {
#if defined(PANEL_LINE_LUMO)
  EXPECT_EQ(PANEL_COM_PORT, 0);
  EXPECT_EQ(PANEL_OPEN_LAST, 0);
#else
  EXPECT_EQ(PANEL_COM_PORT, 1);
  EXPECT_EQ(PANEL_OPEN_LAST, 1);
#endif
#if defined(PANEL_LINE_TARVO) && defined(PANEL_PROGRAM_LINEMON)
  // In this build the receive box has id 1001, which moves the controls after it up by one: Exit
  // is 1006 here and 1005 in the builds below.
  EXPECT_EQ(std::vector<int>({IDC_SLOT, IDC_RECEIVE, IDC_BAUD, IDC_CONFIGURE, IDC_START, IDC_STOP, IDC_EXIT}),
            std::vector<int>({1000, 1001, 1002, 1003, 1004, 1005, 1006}));
#else
  EXPECT_EQ(std::vector<int>({IDC_SLOT, IDC_BAUD, IDC_CONFIGURE, IDC_EXIT}), std::vector<int>({1000, 1001, 1002, 1005}));
#endif
  // Unforced: the CAN library talks on this line's port, and only there.
  ui.Type(IDC_SLOT, L"3").Select(IDC_BAUD, 3).Click(IDC_CONFIGURE).Wait(1000);
  ui.RunApp();
  // Entry 3 is 125K, sent as P160000. The unanswered P000 does not stop the set-up, but the
  // unanswered rate command does, so no filter command follows and the box shows -2.
  EXPECT_EQ(panel::maker::LineBytes(PANEL_COM_PORT), "P000\rP160000\r") << "no module answers here";
  // The ports are 0 and 1, so 1 minus this line's port is the other line's port.
  EXPECT_EQ(panel::maker::LineBytes(1 - PANEL_COM_PORT), "");
  ASSERT_EQ(ui.Boxes().size(), 1u);
  EXPECT_EQ(ui.Boxes()[0].text, L"Q4TCAN Initialize Error, Error Code=-2");
}

TEST_F(Frame, ConfigureFollowsTheLibraryOutcomes) {
  // One scripted run. The forced results are used up per function in the order given: with
  // Open_Com listed as 2 and then 0, the first open fails and the retry succeeds.
  struct Row {
    const char* what;
    std::vector<std::pair<const char*, int64_t>> forced;
    std::vector<std::string> calls;
    std::vector<std::pair<std::wstring, std::wstring>> boxes;  // text, caption
  };
  const std::wstring name = PANEL_PROGRAM_NAME;
  // Open results count by their low 16 bits: 0x1FFFF is shown as 65535, and 0x10000 leaves 0 and
  // passes as success. Set-up results keep their sign and all 32 bits, so -2 stays -2.
  const Row rows[] = {
      {"open, set up", {{"Open_Com", 0}, {"Q4TCANInit", 0}}, {kOpen, kRoute3, kInit1M}, {}},
      {"first open fails, close and reopen succeed: no message",
       {{"Open_Com", 2}, {"Close_Com", 0}, {"Open_Com", 0}, {"Q4TCANInit", 0}},
       {kOpen, kClose, kOpen, kRoute3, kInit1M},
       {}},
      {"the close before the retry fails",
       {{"Open_Com", 2}, {"Close_Com", 7}},
       {kOpen, kClose},
       {{L"Close com Err", name}}},
      {"the second open fails: its low 16 bits shown unsigned",
       {{"Open_Com", 2}, {"Close_Com", 0}, {"Open_Com", 0x1FFFF}},
       {kOpen, kClose, kOpen},
       {{L"Open Com Error, Error Code=65535", L"Error"}}},
      {"an open result whose low 16 bits are 0 counts as open",
       {{"Open_Com", 0x10000}, {"Q4TCANInit", 0}},
       {kOpen, kRoute3, kInit1M},
       {}},
      {"set-up fails: the signed code, then the port closed",
       {{"Open_Com", 0}, {"Q4TCANInit", -2}, {"Close_Com", 0}},
       {kOpen, kRoute3, kInit1M, kClose},
       {{L"Q4TCAN Initialize Error, Error Code=-2", L"Error"}}},
      {"set-up fails with the most negative code and the close fails",
       {{"Open_Com", 0}, {"Q4TCANInit", INT32_MIN}, {"Close_Com", 1}},
       {kOpen, kRoute3, kInit1M, kClose},
       {{L"Q4TCAN Initialize Error, Error Code=-2147483648", L"Error"}, {L"Close com Err", name}}},
      {"a module's refusal code", {{"Open_Com", 0}, {"Q4TCANInit", 7}, {"Close_Com", 0}},
       {kOpen, kRoute3, kInit1M, kClose},
       {{L"Q4TCAN Initialize Error, Error Code=7", L"Error"}}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // Empties the call log, so that the row is compared with its own calls only.
    panel::maker::Reset();
    for (const auto& f : r.forced) ForceNext(f.first, f.second);
    Driver run;
    std::vector<std::string> calls;
    // The calls are read before the dialog ends (its destroy handling may close the port).
    run.Type(IDC_SLOT, L"3").Select(IDC_BAUD, 7).Click(IDC_CONFIGURE).Do([&] { calls = CallTexts(); });
    run.RunApp();
    // The order matters as much as the calls: the slot is routed after the port is open and before
    // the module is set up.
    EXPECT_EQ(calls, r.calls);
    std::vector<std::pair<std::wstring, std::wstring>> boxes;
    for (const panel::BoxState& b : run.Boxes()) boxes.push_back({b.text, b.caption});
    // Boxes are compared in order too. When set-up and close both fail, the set-up message comes
    // first, because the port is closed after that box.
    EXPECT_EQ(boxes, r.boxes);
  }
}

TEST_F(Frame, TheSlotBoxGivesTheLowByteOfItsFirstNineCharactersAsANumber) {
  struct Case { const wchar_t* text; int64_t slot; };
  // "1234567890" is cut to 123456789, which is 0x75BCD15, and its low byte 0x15 is 21. Likewise -1
  // gives 255, 256 gives 0 and -129 gives 127. Reading stops at the first character that is no
  // digit, so "3x" is 3 and "x3" is 0.
  const Case cases[] = {{L"", 0},         {L"12", 12},        {L"3x", 3},         {L"-1", 255},
                        {L"  7", 7},      {L"+5", 5},         {L"1234567890", 21}, {L"x3", 0},
                        {L"\x00FF", 0},   {L"4\x03A9", 4},     {L"256", 0},         {L"-129", 127}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.text)));
    panel::maker::Reset();
    // With both results forced the run needs no module, and the routing call between them is the
    // one under test.
    ForceNext("Open_Com", 0);
    ForceNext("Q4TCANInit", 0);
    Driver run;
    run.Type(IDC_SLOT, c.text).Select(IDC_BAUD, 0).Click(IDC_CONFIGURE);
    run.RunApp();
    const auto routes = CallsOf("ChangeSlotToQ4T");
    ASSERT_EQ(routes.size(), 1u);
    // The byte goes to the library as it is, values above 7 included.
    EXPECT_EQ(routes[0].args, std::vector<int64_t>({c.slot}));
  }
}

TEST_F(Frame, EachListEntryConfiguresItsBitRate) {
  // In the order of the list box, so the index selected below is also the index here: entry 3 is
  // 125000.
  const DWORD rates[] = {10000, 20000, 50000, 125000, 250000, 500000, 800000, 1000000};
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    panel::maker::Reset();
    ForceNext("Open_Com", 0);
    ForceNext("Q4TCANInit", 0);
    Driver run;
    run.Select(IDC_BAUD, i).Click(IDC_CONFIGURE);
    run.RunApp();
    const auto inits = CallsOf("Q4TCANInit");
    ASSERT_EQ(inits.size(), 1u);
    EXPECT_EQ(inits[0].args, std::vector<int64_t>({rates[i], 0, 0, 0, 0xFFFFFFFF, 0, 0}));
  }
}

TEST_F(Frame, WithoutAChosenRateConfigureRoutesButLeavesTheModuleAlone) {
  struct Case { const char* what; std::function<void(Driver&)> before; };
  // Typing drops the list selection, so even a text that resembles an entry counts as no choice.
  const Case cases[] = {
      {"nothing chosen yet", [](Driver&) {}},
      {"typed into the list's edit field after a choice", [](Driver& d) { d.Select(IDC_BAUD, 3).Type(IDC_BAUD, L"125K"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    panel::maker::Reset();
    // Nothing is forced here, since a forced Open_Com would leave the port closed and the check
    // for an open port would fail.
    Driver run;
    bool open = false;
    std::vector<std::string> calls;
    c.before(run);
    run.Type(IDC_SLOT, L"3").Click(IDC_CONFIGURE).Do([&] {
      open = panel::maker::PortIsOpen(PANEL_COM_PORT);
      calls = CallTexts();
    });
    run.RunApp();
    EXPECT_EQ(calls, std::vector<std::string>({kOpen, kRoute3})) << "opened and routed, no set-up";
    EXPECT_TRUE(open);
    EXPECT_TRUE(run.Boxes().empty());
    // Opening and routing write nothing to the line, so any byte here would come from a set-up
    // that should not have started.
    EXPECT_EQ(panel::maker::LineBytes(PANEL_COM_PORT), "");
  }
}

TEST_F(Frame, AnErrorBoxHoldsConfigureUntilItIsClosed) {
  ForceNext("Open_Com", 0);
  ForceNext("Q4TCANInit", -2);
  // With HoldBoxes the message box stays up until CloseBox. The steps queued after the click still
  // run, from the box's own loop, while the click handler waits inside it.
  ui.HoldBoxes().Select(IDC_BAUD, 7).Click(IDC_CONFIGURE).Wait(100).Do([&] {
    ASSERT_TRUE(ui.BoxOpen());
    EXPECT_TRUE(CallsOf("Close_Com").empty()) << "the close waits for the box";
  });
  ui.CloseBox().Do([&] { EXPECT_EQ(CallsOf("Close_Com").size(), 1u); });
  ui.RunApp();
}

TEST_F(Frame, ExitCaptionOkAndTheCloseBoxEachEndTheProgramOnce) {
  struct Case { const char* what; std::function<void(Driver&)> end; };
  const Case cases[] = {
      {"Exit", [](Driver& d) { d.Click(IDC_EXIT); }},
      {"the caption's OK", [](Driver& d) { d.CaptionOk(); }},
      {"the close box", [](Driver& d) { d.Close(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    panel::maker::Reset();
    Driver run;
    c.end(run);
    // Queued behind the step that ends the dialog, so it runs only if that step failed to end it.
    run.Do([] { ADD_FAILURE() << "the dialog should have ended"; });
    EXPECT_EQ(run.RunApp(), 0);
    EXPECT_EQ(run.Destroyed(), 1);
    EXPECT_EQ(AfxGetApp()->m_pMainWnd, nullptr);
    // No port was opened in this run, so only an upper limit is set; a program that closes nothing
    // on its way out passes as well.
    EXPECT_LE(CallsOf("Close_Com").size(), 1u) << "the destroy handling's close, at most once";
  }
}

}  // namespace
