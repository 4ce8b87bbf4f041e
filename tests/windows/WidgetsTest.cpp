// The widget layer's own promises, and the platform contracts it keeps.
#include <windows.h>
#include <oleacc.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "WinTestSupport.h"

#include "platform/Application.h"
#include "platform/Error.h"
#include "platform/Handles.h"
#include "platform/Widgets.h"

namespace cephlink {
namespace {

TEST(Widgets, FormFontIsTahomaWithElevenPixelCharacters) {
  const UniqueFont font = CreateFormFont();
  ASSERT_TRUE(font);
  const test::FontFacts facts = test::FactsOf(font.get());
  // Without Wine's fonts in the prefix this would be a silent substitute.
  EXPECT_EQ(facts.face, L"Tahoma");
  // The character height is the cell height less its internal leading, as FactsOf computes it.
  EXPECT_EQ(facts.characterHeight, 11);
}

// A parent window with the layout's kinds of control on a panel.
class WidgetsFixture : public testing::Test {
 protected:
  void SetUp() override {
    // The predefined STATIC class gives a top-level parent without registering a class of its own.
    parent_.reset(CreateWindowW(L"STATIC", L"", WS_OVERLAPPED, 0, 0, 400, 200, nullptr, nullptr, nullptr, nullptr));
    ASSERT_TRUE(parent_);
    // The layout is built in this order: a panel on the parent, then buttons, a label and a status
    // panel on the panel, and the list box directly on the parent.
    panel_.Create({.parent = parent_.get(), .width = 380, .height = 100}, Bevel::Raised);
    bitBtn_.Create({.parent = panel_.handle(), .left = 8, .top = 7, .width = 137, .height = 51, .text = L"Ta bild"},
                   UniqueBitmap(), GlyphSide::Right);
    button_.Create({.parent = panel_.handle(),
                    .left = 151,
                    .top = 20,
                    .width = 91,
                    .height = 25,
                    .text = L"Inst\u00e4llningar..."});
    close_.Create({.parent = panel_.handle(), .left = 250, .top = 1, .width = 75, .height = 35, .text = L"&St\u00e4ng"},
                  UniqueBitmap(), GlyphSide::Left);
    label_.Create({.parent = panel_.handle(), .left = 8, .top = 70, .height = 13, .text = L"Patientnr: 4711"});
    status_.Create({.parent = panel_.handle(), .left = 250, .top = 40, .width = 100, .height = 51}, Bevel::Raised,
                   Bevel::Lowered, PanelRole::Text);
    log_.Create({.parent = parent_.get(), .top = 100, .width = 380, .height = 90}, 13);
    // Each handler records its own button's text, so a test can see which button fired and how
    // often.
    for (Button* b : {static_cast<Button*>(&bitBtn_), &button_, static_cast<Button*>(&close_)})
      b->onClick = [this, b] { clicked_.push_back(b->Text()); };
  }

  UniqueWindow parent_;
  Panel panel_;
  BitBtn bitBtn_;
  Button button_;
  BitBtn close_;
  Label label_;
  Panel status_;
  ListBox log_;
  std::vector<std::wstring> clicked_;
};

TEST_F(WidgetsFixture, ControlsAreStandardWindowsWhoseTextIsTheCaption) {
  wchar_t className[32] = {};
  GetClassNameW(bitBtn_.handle(), className, 32);
  EXPECT_STREQ(className, L"Button");
  EXPECT_EQ(bitBtn_.Text(), L"Ta bild");
  // A click reaches the handler through the panel, as for any Windows button.
  SendMessageW(bitBtn_.handle(), BM_CLICK, 0, 0);
  EXPECT_EQ(clicked_, std::vector<std::wstring>{L"Ta bild"});
  // The bounds are expected to match the position and width passed to Create, relative to the
  // panel.
  const RECT bounds = bitBtn_.Bounds();
  EXPECT_EQ(bounds.left, 8);
  EXPECT_EQ(bounds.top, 7);
  EXPECT_EQ(bounds.right - bounds.left, 137);
}

TEST_F(WidgetsFixture, EnterOnAFocusedPushButtonClicksIt) {
  EnableWindow(button_.handle(), TRUE);
  const struct {
    int row;
    HWND focus;
    WPARAM key;
    bool enabled;
    bool taken;
    const wchar_t* clicked;
  } cases[] = {
      {1, close_.handle(), VK_RETURN, true, true, L"&St\u00e4ng"},
      {2, bitBtn_.handle(), VK_RETURN, true, true, L"Ta bild"},
      {3, button_.handle(), VK_RETURN, true, true, L"Inst\u00e4llningar..."},
      {4, button_.handle(), VK_RETURN, false, false, nullptr},  // a disabled button takes nothing
      {5, log_.handle(), VK_RETURN, true, false, nullptr},      // not a button: the dialog manager's
      {6, close_.handle(), VK_SPACE, true, false, nullptr},     // Space is the button's own
  };
  // For each row, the test sets the focused window's enabled state, sends one key-down message for
  // it, and checks both whether HandleDialogKey claimed it and which button, if any, fired.
  for (const auto& c : cases) {
    clicked_.clear();
    EnableWindow(c.focus, c.enabled);
    // The fields are, in order: window, message, key, lParam, time and point.
    const MSG message{c.focus, WM_KEYDOWN, c.key, 0, 0, {}};
    EXPECT_EQ(HandleDialogKey(message), c.taken) << "row " << c.row;
    const std::vector<std::wstring> expected =
        c.clicked ? std::vector<std::wstring>{c.clicked} : std::vector<std::wstring>{};
    EXPECT_EQ(clicked_, expected) << "row " << c.row;
    // The window is enabled again so that later rows start from an enabled control.
    EnableWindow(c.focus, TRUE);
  }
}

// Restores the system colours a test changed; they are the session's.
class SystemColours {
 public:
  // The current colours are saved before they are replaced; elements and colours must be of equal
  // length, since SetSysColors reads one colour for each element.
  SystemColours(std::vector<int> elements, std::vector<COLORREF> colours) : elements_(std::move(elements)) {
    for (int element : elements_) saved_.push_back(GetSysColor(element));
    changed_ = SetSysColors(static_cast<int>(elements_.size()), elements_.data(), colours.data()) != FALSE;
  }
  // The saved colours are written back even when the test is skipped or fails, whether or not the
  // change took effect.
  ~SystemColours() { SetSysColors(static_cast<int>(elements_.size()), elements_.data(), saved_.data()); }
  [[nodiscard]] bool changed() const noexcept { return changed_; }

 private:
  std::vector<int> elements_;
  std::vector<COLORREF> saved_;
  bool changed_ = false;
};

TEST_F(WidgetsFixture, LabelsAndPanelsTakeTheSystemsColoursAsTheyAreNow) {
  const COLORREF dark = RGB(20, 20, 24), light = RGB(250, 240, 200);
  const SystemColours scheme({COLOR_BTNFACE, COLOR_WINDOWTEXT}, {dark, light});
  // The test skips rather than fails when the colours did not change, since every check below
  // depends on them.
  if (!scheme.changed() || GetSysColor(COLOR_WINDOWTEXT) != light)
    GTEST_SKIP() << "Wine gap: SetSysColors did not change the colours";
  status_.SetColour(0x008000);
  status_.SetFontColour(0xFFFFFF);
  // Sent to the parent, as Windows broadcasts it, so that the controls pick up the new colours.
  SendMessageW(parent_.get(), WM_SYSCOLORCHANGE, 0, 0);

  const UniqueHdc dc(CreateCompatibleDC(nullptr));
  // This asks the panel for the label's colours as Windows does before painting it: the DC in
  // wParam and the label in lParam; the return is the background brush, and the text and
  // background colours are set on the DC.
  const auto brush = static_cast<HBRUSH>(
      reinterpret_cast<HGDIOBJ>(SendMessageW(panel_.handle(), WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc.get()),
                                             reinterpret_cast<LPARAM>(label_.handle()))));
  EXPECT_EQ(GetTextColor(dc.get()), light) << "the label's text is the window-text colour";
  EXPECT_EQ(GetBkColor(dc.get()), dark);
  EXPECT_EQ(brush, GetSysColorBrush(COLOR_BTNFACE));
  EXPECT_EQ(panel_.Colour(), dark) << "a panel without colours of its own follows the system's";
  EXPECT_EQ(panel_.FontColour(), light);
  // These colours were set explicitly by SetColour and SetFontColour above, so the new system
  // scheme must not replace them.
  EXPECT_EQ(status_.Colour(), COLORREF{0x008000}) << "the status display keeps the colours SetStatus gave it";
  EXPECT_EQ(status_.FontColour(), COLORREF{0xFFFFFF});
}

// What assistive technology reads of each control, through the system's
// standard proxies.
struct Accessible {
  bool found = false;
  // The HRESULT is kept so that a failure message can show why no object was found.
  HRESULT result = S_OK;
  std::wstring name;
  long role = 0;
};

// The function asks the system's proxy for the window's client object, then reads its name and
// role; an empty name or a role of 0 means that query failed.
Accessible ReadAccessible(HWND hwnd) {
  Accessible result;
  ComPtr<IAccessible> object;
  // Loaded by hand: mingw's import library of oleacc defines its own, wrong,
  // IID_IAccessible, and libuuid's must win.
  static const UniqueModule oleacc(LoadLibraryW(L"oleacc.dll"));
  using FromWindow = HRESULT(WINAPI*)(HWND, DWORD, REFIID, void**);
  // The cast goes through void* to turn the FARPROC into the typed function pointer.
  const auto fromWindow =
      reinterpret_cast<FromWindow>(reinterpret_cast<void*>(GetProcAddress(oleacc.get(), "AccessibleObjectFromWindow")));
  // Without the export, the result stays not found, so the test's assertion reports it.
  if (fromWindow == nullptr) return result;
  const HRESULT hr = fromWindow(hwnd, static_cast<DWORD>(OBJID_CLIENT), IID_IAccessible,
                                reinterpret_cast<void**>(object.GetAddressOf()));
  // Success alone is not enough: the pointer must also be non-null before it is used.
  result.found = SUCCEEDED(hr) && object;
  result.result = hr;
  if (!result.found) return result;
  // CHILDID_SELF asks about the window's own object rather than one of its children.
  VARIANT self;
  V_VT(&self) = VT_I4;
  V_I4(&self) = CHILDID_SELF;
  UniqueBstr name;
  if (SUCCEEDED(object->get_accName(self, name.put())) && name) result.name = name.get();
  VARIANT role;
  VariantInit(&role);
  if (SUCCEEDED(object->get_accRole(self, &role)) && V_VT(&role) == VT_I4) result.role = V_I4(&role);
  // VariantClear releases whatever the role held, which matters for types other than VT_I4.
  VariantClear(&role);
  return result;
}

TEST_F(WidgetsFixture, EveryControlHasAnAccessibleNameAndRole) {
  status_.SetText(L"Image saved");
  const struct {
    int row;
    HWND hwnd;
    const wchar_t* name;
    long role;
  } cases[] = {
      {1, bitBtn_.handle(), L"Ta bild", ROLE_SYSTEM_PUSHBUTTON},
      {2, button_.handle(), L"Inst\u00e4llningar...", ROLE_SYSTEM_PUSHBUTTON},
      {3, close_.handle(), L"St\u00e4ng", ROLE_SYSTEM_PUSHBUTTON},  // the mnemonic's & is no part of the name
      {4, label_.handle(), L"Patientnr: 4711", ROLE_SYSTEM_STATICTEXT},
      {5, status_.handle(), L"Image saved", ROLE_SYSTEM_STATICTEXT},
      {6, log_.handle(), nullptr, ROLE_SYSTEM_LIST},
  };
  for (const auto& c : cases) {
    const Accessible read = ReadAccessible(c.hwnd);
    ASSERT_TRUE(read.found) << "row " << c.row << ": 0x" << std::hex << read.result;
    if (c.name != nullptr) {
      EXPECT_EQ(read.name, c.name) << "row " << c.row;
    }
    // Wine gap: its standard proxies give every window the client role.
    if (read.role == ROLE_SYSTEM_CLIENT && c.role != ROLE_SYSTEM_CLIENT) continue;
    EXPECT_EQ(read.role, c.role) << "row " << c.row;
  }
}

// A global is used because the WinEvent callback carries no user data; while it is null, events
// are dropped.
std::vector<HWND>* g_nameChanges = nullptr;

// Only name changes of a window's client object itself are recorded, not those of its children.
void CALLBACK OnWinEvent(HWINEVENTHOOK, DWORD event, HWND hwnd, LONG object, LONG child, DWORD, DWORD) {
  if (g_nameChanges != nullptr && event == EVENT_OBJECT_NAMECHANGE && object == OBJID_CLIENT && child == CHILDID_SELF)
    g_nameChanges->push_back(hwnd);
}

TEST_F(WidgetsFixture, ANewStatusTextIsAnnouncedAsANameChange) {
  std::vector<HWND> changes;
  g_nameChanges = &changes;
  // The hook is limited to this process, all threads, and runs out of context.
  const UniqueWinEventHook hook(SetWinEventHook(EVENT_OBJECT_NAMECHANGE, EVENT_OBJECT_NAMECHANGE, nullptr, &OnWinEvent,
                                                GetCurrentProcessId(), 0, WINEVENT_OUTOFCONTEXT));
  ASSERT_TRUE(hook);
  status_.SetText(L"Take X-ray now");
  panel_.SetText(L"a container says nothing");
  // Out-of-context events arrive through this thread's message queue.
  for (int i = 0; i < 50 && changes.empty(); ++i) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    Sleep(10);
  }
  // The pointer is cleared before changes goes out of scope, so a late event cannot write into a
  // dead vector.
  g_nameChanges = nullptr;
  // Only the status panel may announce; the plain panel's SetText above must stay silent.
  EXPECT_EQ(changes, std::vector<HWND>{status_.handle()});
}

// Another module's window keeps whatever it likes in its user data (the
// vendor's dialog, say, inside one of our pumps): it must never be taken for
// one of ours, neither by a panel routing its notifications nor by Enter.
TEST_F(WidgetsFixture, AWindowOfAnotherModuleIsNeverTakenForOneOfOurs) {
  const UniqueWindow foreign(CreateWindowW(L"BUTTON", L"foreign", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, panel_.handle(),
                                           nullptr, GetModuleHandleW(L"kernel32.dll"), nullptr));
  ASSERT_TRUE(foreign);
  SetWindowLongPtrW(foreign.get(), GWLP_USERDATA, 0x7e57);  // no object at all
  const struct {
    int row;
    HWND hwnd;
    const WindowObject* object;
  } cases[] = {
      {1, foreign.get(), nullptr},   {2, bitBtn_.handle(), &bitBtn_}, {3, panel_.handle(), &panel_},
      {4, label_.handle(), &label_}, {5, nullptr, nullptr},
  };
  // FromHandle must return the object only for windows this code created, and null for the foreign
  // window and for a null handle.
  for (const auto& c : cases) EXPECT_EQ(WindowObject::FromHandle(c.hwnd), c.object) << "row " << c.row;

  // A click notification that names the foreign window as its sender must reach no handler.
  SendMessageW(panel_.handle(), WM_COMMAND, MAKEWPARAM(0, BN_CLICKED), reinterpret_cast<LPARAM>(foreign.get()));
  const MSG enter{foreign.get(), WM_KEYDOWN, VK_RETURN, 0, 0, {}};
  EXPECT_FALSE(HandleDialogKey(enter));
  EXPECT_TRUE(clicked_.empty());
}

TEST(Widgets, AFailedChildWindowFailsAsTheFormDoes) {
  Button orphan;
  // Presetting the error code makes sure the error the test compares comes from the failed call.
  SetLastError(0xdeadbeef);
  // A child needs a parent: Windows refuses it, and the error says why.
  try {
    orphan.Create({.parent = nullptr, .width = 10, .height = 10, .text = L"x"});
    ADD_FAILURE() << "a child window without a parent was created";
  } catch (const Error& error) {
    // Both texts are compared, so the thrown error must carry the system's message for this code.
    EXPECT_EQ(error.text(), SystemFailure({}, ERROR_TLW_WITH_WSCHILD).text());
  }
}

}  // namespace
}  // namespace cephlink
