// The control's function table, members and failures, called by position.
#include "SimTestSupport.h"

#include "Ids.h"

#include <oleauto.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>
#include <vector>

namespace cephsim::test {
namespace {

// Positions in the control's function table as CallSlot counts them: 0–2 belong to IUnknown and
// 3–6 to IDispatch, so 7 is the first custom member.
constexpr std::size_t kGetTypeName = 11;
constexpr std::size_t kGetViewTypeIcon = 18;
constexpr std::size_t kGetShortTypeName = 19;
constexpr std::size_t kIsDriverLoaded = 20;
constexpr std::size_t kDisplayHardwareInfo = 21;
constexpr std::size_t kAcquireImage = 22;
constexpr std::size_t kGetImageStatus = 23;
constexpr std::size_t kEditViewSet = 24;
constexpr std::size_t kShowPropertiesDialog = 25;
constexpr std::size_t kScannerLabel = 38;

using ControlTest = ControlFixture;

// All four IIDs must return the very pointer held in control_, so a single table serves them all.
// The data factory's IID must be refused with E_NOINTERFACE, and the out pointer, preset to 1,
// must be set to null.
TEST_F(ControlTest, AnswersItsFourInterfacesWithOnePointer) {
  for (const IID* iid : {&IID_IUnknown, &IID_IDispatch, &kIidCDRAcquire, &kIidCephCtrl}) {
    ComPtr<IUnknown> p;
    EXPECT_EQ(control_->QueryInterface(*iid, reinterpret_cast<void**>(p.GetAddressOf())), S_OK);
    EXPECT_EQ(static_cast<void*>(p.Get()), static_cast<void*>(control_.Get()));
  }
  void* p = reinterpret_cast<void*>(1);
  EXPECT_EQ(control_->QueryInterface(kIidDataFactory, &p), E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);
}

// Only the two custom interfaces are declared to report error info. QueryInterface for IUnknown
// from the ISupportErrorInfo pointer must give back control_, as COM identity requires.
TEST_F(ControlTest, ReportsErrorInfoForItsInterfaces) {
  ComPtr<ISupportErrorInfo> support;
  ASSERT_EQ(control_->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(support.GetAddressOf())), S_OK);
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(kIidCDRAcquire), S_OK);
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(kIidCephCtrl), S_OK);
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(kIidDataFactory), S_FALSE);
  ComPtr<IUnknown> back;
  ASSERT_EQ(support->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(back.GetAddressOf())), S_OK);
  EXPECT_EQ(static_cast<void*>(back.Get()), static_cast<void*>(control_.Get())) << "one identity";
}

// Slots 7 to 52 are 46 slots, and ten of them are modelled, so 36 must return E_NOTIMPL. The count
// also catches a constant in the set that lies outside the range.
TEST_F(ControlTest, EveryUnmodelledSlotFrom7To52IsNotImplemented) {
  const std::set<std::size_t> modelled = {kGetTypeName,          kGetViewTypeIcon, kGetShortTypeName, kIsDriverLoaded,
                                          kDisplayHardwareInfo,  kAcquireImage,    kGetImageStatus,   kEditViewSet,
                                          kShowPropertiesDialog, kScannerLabel};
  int checked = 0;
  for (std::size_t slot = 7; slot <= 52; ++slot) {
    if (modelled.count(slot)) continue;
    EXPECT_EQ(CallSlot(control_.Get(), slot), E_NOTIMPL) << "slot " << slot;
    ++checked;
  }
  EXPECT_EQ(checked, 46 - 10);
}

// The same control returns the new label once the settings change, so ScannerLabel is read at each
// call and not at creation.
TEST_F(ControlTest, ScannerLabelAtSlot38IsConfigurable) {
  cephlink::UniqueBstr label;
  ASSERT_EQ(CallSlot(control_.Get(), kScannerLabel, label.put()), S_OK);
  EXPECT_EQ(BstrText(label.get()), L"CephSim CS-1");

  ScopedSettings settings(L"[Control]\r\nScannerLabel=Ceph 2 \x00C5rhus\r\n");
  ASSERT_EQ(CallSlot(control_.Get(), kScannerLabel, label.put()), S_OK);
  EXPECT_EQ(BstrText(label.get()), L"Ceph 2 \x00C5rhus");
}

// Types 0, 1 and 2 have fixed long and short names; any other type, such as 9, gets "View N" for
// both. The icon must also answer IPicture, unlike a picture made by WrapPictureDispatchOnly.
TEST_F(ControlTest, ViewTypeMembersAnswerAtTheirSlots) {
  struct Row {
    SHORT type;
    const wchar_t* name;
    const wchar_t* shortName;
  };
  const Row rows[] = {{0, L"Lateral cephalogram", L"LAT"},
                      {1, L"Posterior-anterior cephalogram", L"PA"},
                      {2, L"Carpus", L"CARP"},
                      {9, L"View 9", L"View 9"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.type);
    cephlink::UniqueBstr name;
    cephlink::UniqueBstr shortName;
    EXPECT_EQ(CallSlot(control_.Get(), kGetTypeName, row.type, name.put()), S_OK);
    EXPECT_EQ(CallSlot(control_.Get(), kGetShortTypeName, row.type, shortName.put()), S_OK);
    EXPECT_EQ(BstrText(name.get()), row.name);
    EXPECT_EQ(BstrText(shortName.get()), row.shortName);
  }
  ComPtr<IPictureDisp> icon;
  ASSERT_EQ(CallSlot(control_.Get(), kGetViewTypeIcon, SHORT{0}, icon.GetAddressOf()), S_OK);
  ASSERT_NE(icon.Get(), nullptr);
  ComPtr<IPicture> picture;
  EXPECT_EQ(icon->QueryInterface(IID_IPicture, reinterpret_cast<void**>(picture.GetAddressOf())), S_OK);
}

// DriverLoaded is read at each call, so the same control reports false once the setting exists.
// EditViewSet's out flag is preset to TRUE, so its reply of false must actually be written.
TEST_F(ControlTest, DriverStatusAndHardwareInfo) {
  VARIANT_BOOL loaded = VARIANT_FALSE;
  EXPECT_EQ(CallSlot(control_.Get(), kIsDriverLoaded, &loaded), S_OK);
  EXPECT_EQ(loaded, VARIANT_TRUE);
  ScopedSettings settings(L"[Control]\r\nDriverLoaded=0\r\n");
  EXPECT_EQ(CallSlot(control_.Get(), kIsDriverLoaded, &loaded), S_OK);
  EXPECT_EQ(loaded, VARIANT_FALSE);
  EXPECT_EQ(CallSlot(control_.Get(), kDisplayHardwareInfo), S_OK);
  VARIANT_BOOL edited = VARIANT_TRUE;
  EXPECT_EQ(CallSlot(control_.Get(), kEditViewSet, static_cast<IDispatch*>(control_.Get()), VARIANT_BOOL{VARIANT_TRUE},
                     &edited),
            S_OK);
  EXPECT_EQ(edited, VARIANT_FALSE);
}

// Checks run in this order: a null image or item gives E_POINTER with one shared description, a
// factory passed as the image gives E_INVALIDARG, and an image passed as the item gives
// E_INVALIDARG. The image status stays 0 through all the refusals and becomes 1 only after the
// valid call.
TEST_F(ControlTest, AcquireImageRefusesMissingOrForeignObjects) {
  ComPtr<IDispatch> factory;
  ASSERT_EQ(CreateSim(kClsidDataFactory, IID_IDispatch, factory.GetAddressOf()), S_OK);
  ComPtr<IDispatch> image;
  ASSERT_EQ(CallSlot(factory.Get(), 10, image.GetAddressOf()), S_OK);
  ComPtr<IDispatch> item;
  ASSERT_EQ(CreateSim(kClsidViewSetItem, IID_IDispatch, item.GetAddressOf()), S_OK);

  EXPECT_EQ(CallSlot(control_.Get(), kAcquireImage, static_cast<IDispatch*>(nullptr), item.Get()), E_POINTER);
  EXPECT_EQ(TakeErrorDescription(), L"CephSim: AcquireImage needs an image object and a view-set item");
  EXPECT_EQ(CallSlot(control_.Get(), kAcquireImage, image.Get(), static_cast<IDispatch*>(nullptr)), E_POINTER);
  EXPECT_EQ(CallSlot(control_.Get(), kAcquireImage, factory.Get(), item.Get()), E_INVALIDARG);
  EXPECT_EQ(TakeErrorDescription(), L"CephSim: pImage is not an image object of CDRData.CDRDataFactory");
  EXPECT_EQ(CallSlot(control_.Get(), kAcquireImage, image.Get(), image.Get()), E_INVALIDARG);
  EXPECT_EQ(TakeErrorDescription(), L"CephSim: pViewSetItem is not a CDRData.CDRViewSetItem");

  LONG status = -1;
  EXPECT_EQ(CallSlot(control_.Get(), kGetImageStatus, &status), S_OK);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(CallSlot(control_.Get(), kAcquireImage, image.Get(), item.Get()), S_OK);
  EXPECT_EQ(CallSlot(control_.Get(), kGetImageStatus, &status), S_OK);
  EXPECT_EQ(status, 1);
}

// FailScannerLabel=text fails with E_FAIL and that text; FailScannerLabelHresult replaces the
// code; a code alone or an empty text fails with no error object at all. The out BSTR must stay
// null on every failure.
TEST_F(ControlTest, ConfiguredMemberFailuresCarryTheirDescription) {
  struct Row {
    const wchar_t* settings;
    HRESULT expected;
    const wchar_t* description;  // nullptr: no error object at all
  };
  const Row rows[] = {
      {L"FailScannerLabel=Label unreadable", E_FAIL, L"Label unreadable"},
      {L"FailScannerLabel=Kein Zugriff\r\nFailScannerLabelHresult=0x80070005", E_ACCESSDENIED, L"Kein Zugriff"},
      {L"FailScannerLabelHresult=0x8007001F", static_cast<HRESULT>(0x8007001F), nullptr},
      {L"FailScannerLabel=", E_FAIL, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.settings);
    // A stale error object must not survive a failure without description.
    SetErrorInfo(0, nullptr);
    BSTR label = nullptr;
    {
      // Scoped, so the stale error object exists, but the stale settings are gone before the row's
      // own settings are written.
      ScopedSettings settings(L"[Control]\r\nFailScannerLabel=stale\r\n");
      EXPECT_EQ(CallSlot(control_.Get(), kScannerLabel, &label), E_FAIL);
    }
    ScopedSettings settings(std::wstring(L"[Control]\r\n") + row.settings + L"\r\n");
    EXPECT_EQ(CallSlot(control_.Get(), kScannerLabel, &label), row.expected);
    EXPECT_EQ(label, nullptr);
    EXPECT_EQ(TakeErrorDescription(), row.description ? row.description : L"");
  }
}

// The acquisition runs when run is constructed. With FailAcquireImage it must return E_FAIL with
// the configured text, the image's picture slot must then fail, and the log must contain a "fail
// AcquireImage <hresult> <text>" line somewhere.
TEST_F(ControlTest, FailingAcquisitionLeavesTheImageEmpty) {
  ScopedSettings settings(L"[Control]\r\nFailAcquireImage=R\x00F6ntgenr\x00F6r \x00F6verhettat\r\n");
  ScopedCallLog log;
  AcquiredImage run;
  EXPECT_EQ(run.acquireResult, E_FAIL);
  EXPECT_EQ(TakeErrorDescription(), L"R\x00F6ntgenr\x00F6r \x00F6verhettat");
  ComPtr<IPictureDisp> picture;
  EXPECT_EQ(CallSlot(run.image.Get(), 7, picture.GetAddressOf()), E_FAIL) << "nothing was acquired";
  const auto lines = log.Lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_NE(std::find(lines.begin(), lines.end(), L"fail AcquireImage 0x80004005 R\x00F6ntgenr\x00F6r \x00F6verhettat"),
            lines.end());
}

// FailCreate with its Hresult makes creation itself return that code with a null object. The log
// must hold only the failure line, with no "create Control" before it.
TEST_F(SimTest, ControlCreationCanFail) {
  ScopedSettings settings(L"[Control]\r\nFailCreate=Kefalostat saknas\r\nFailCreateHresult=0x80040154\r\n");
  ScopedCallLog log;
  ComPtr<IDispatch> control;
  EXPECT_EQ(CreateSim(kClsidCephCtrl, IID_IDispatch, control.GetAddressOf()), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(control.Get(), nullptr);
  EXPECT_EQ(TakeErrorDescription(), L"Kefalostat saknas");
  EXPECT_EQ(log.Lines(), std::vector<std::wstring>{L"fail create Control 0x80040154 Kefalostat saknas"});
}

// Set by the window procedure when it runs inside AcquireImage.
std::atomic<bool> g_insideAcquire{false};
// Counted only while g_insideAcquire is set, so the posted message counts only if it is dispatched
// during the call.
std::atomic<int> g_handledInside{0};

LRESULT CALLBACK CountingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_APP && g_insideAcquire) ++g_handledInside;
  return DefWindowProcW(window, message, wParam, lParam);
}

// A WM_APP is posted to a message-only window before the call. With AcquireDelayMs=300 the call
// must last about 300 ms (290 allows for tick granularity, and 5000 is an upper bound) and
// dispatch that message, so the delay pumps this thread's messages instead of blocking it. The COM
// objects are released before the window is destroyed.
TEST_F(SimTest, AcquisitionDelayPumpsTheCallersMessages) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = &CountingProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"CephSimTestCounter";
  RegisterClassW(&wc);
  HWND window = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
  ASSERT_NE(window, nullptr);

  ScopedSettings settings(L"[Control]\r\nAcquireDelayMs=300\r\n");
  ComPtr<IDispatch> factory;
  ASSERT_EQ(CreateSim(kClsidDataFactory, IID_IDispatch, factory.GetAddressOf()), S_OK);
  ComPtr<IDispatch> image;
  ASSERT_EQ(CallSlot(factory.Get(), 10, image.GetAddressOf()), S_OK);
  ComPtr<IDispatch> item;
  ASSERT_EQ(CreateSim(kClsidViewSetItem, IID_IDispatch, item.GetAddressOf()), S_OK);
  ComPtr<IDispatch> control;
  ASSERT_EQ(CreateSim(kClsidCephCtrl, IID_IDispatch, control.GetAddressOf()), S_OK);

  PostMessageW(window, WM_APP, 0, 0);
  g_handledInside = 0;
  g_insideAcquire = true;
  const ULONGLONG start = GetTickCount64();
  const HRESULT hr = CallSlot(control.Get(), kAcquireImage, image.Get(), item.Get());
  const ULONGLONG elapsed = GetTickCount64() - start;
  g_insideAcquire = false;

  EXPECT_EQ(hr, S_OK);
  EXPECT_GE(elapsed, 290u);
  EXPECT_LT(elapsed, 5000u);
  EXPECT_EQ(g_handledInside.load(), 1) << "the posted message was handled during the acquisition";
  control.Reset();
  item.Reset();
  image.Reset();
  factory.Reset();
  DestroyWindow(window);
}

// A thread timer fires 10 ms into the 100 ms delay and drops the test's only reference to the
// control. The call must still succeed, and "done AcquireImage" must come before "release
// Control", so the control stays alive until the call it is in returns.
TEST_F(SimTest, ReleasingTheControlDuringItsAcquisitionIsSafe) {
  ScopedSettings settings(L"[Control]\r\nAcquireDelayMs=100\r\n");
  ScopedCallLog log;
  {
    AcquiredImage setup;  // only for the objects; its own acquisition is not the point
    ASSERT_EQ(setup.acquireResult, S_OK);
    log.Clear();
    // The caller drops its reference to the control from inside the wait,
    // as a close request handled in the modal loop would.
    IDispatch* control = setup.control.Get();
    struct Closer {
      // A timer callback carries no state of its own, so the target is reached through a
      // function-local static. KillTimer runs first so that the callback acts once only.
      static void CALLBACK OnTimer(HWND, UINT, UINT_PTR id, DWORD) {
        KillTimer(nullptr, id);
        Target().Reset();
      }
      static ComPtr<IDispatch>& Target() {
        static ComPtr<IDispatch> target;
        return target;
      }
    };
    // Swap, not Attach: mingw-w64's Attach adds a reference.
    Closer::Target().Swap(setup.control);
    SetTimer(nullptr, 0, 10, &Closer::OnTimer);
    EXPECT_EQ(CallSlot(control, kAcquireImage, setup.image.Get(), setup.viewSetItem.Get()), S_OK);
  }
  const auto lines = log.Lines();
  // 2000x2500 is the acquired image size as the log reports it; only the first three lines are
  // compared, and any later lines are not checked.
  const std::vector<std::wstring> expected = {L"call AcquireImage", L"done AcquireImage 2000x2500", L"release Control"};
  ASSERT_GE(lines.size(), expected.size());
  EXPECT_EQ(std::vector<std::wstring>(lines.begin(), lines.begin() + 3), expected)
      << "the control outlives the call it is in";
}

// Closes the message box that the calling thread shows, as a user would, and
// reports what it showed.
class DialogCloser {
 public:
  // The worker thread starts searching at construction. The destructor sets stop_ and joins, so if
  // no dialog appears the search ends when the closer goes out of scope, or after 15 s at most.
  explicit DialogCloser(DWORD uiThread) : thread_([this, uiThread] { Run(uiThread); }) {}
  ~DialogCloser() {
    stop_ = true;
    thread_.join();
  }
  DialogCloser(const DialogCloser&) = delete;
  DialogCloser& operator=(const DialogCloser&) = delete;
  // Written by the worker thread before it sets seen; readers must check seen first, and the
  // atomic store and load order these writes before the reads.
  std::wstring caption;
  std::wstring text;
  HWND owner = nullptr;
  std::atomic<bool> seen{false};

 private:
  struct Search {
    DWORD thread;
    HWND found;
  };
  // EnumWindows callback. A match is a visible window of the dialog class #32770 (the class a
  // message box uses) on the given thread; returning FALSE stops the enumeration at the first
  // match.
  static BOOL CALLBACK Visit(HWND window, LPARAM param) {
    auto* search = reinterpret_cast<Search*>(param);
    wchar_t className[32] = {};
    GetClassNameW(window, className, 32);
    if (GetWindowThreadProcessId(window, nullptr) == search->thread && std::wstring(className) == L"#32770" &&
        IsWindowVisible(window)) {
      search->found = window;
      return FALSE;
    }
    return TRUE;
  }
  void Run(DWORD uiThread) {
    const ULONGLONG deadline = GetTickCount64() + 15000;
    while (!stop_ && GetTickCount64() < deadline) {
      Search search{uiThread, nullptr};
      EnumWindows(&Visit, reinterpret_cast<LPARAM>(&search));
      if (search.found) {
        wchar_t buffer[256] = {};
        GetWindowTextW(search.found, buffer, 256);
        caption = buffer;
        buffer[0] = 0;
        // 0xFFFF: the message box's text control, on Windows and Wine alike.
        GetDlgItemTextW(search.found, 0xFFFF, buffer, 256);
        text = buffer;
        owner = GetWindow(search.found, GW_OWNER);
        seen = true;
        // Posted, not sent, so the worker never waits on the UI thread, which is still inside the
        // message box's modal loop; the click makes that loop end.
        PostMessageW(search.found, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        return;
      }
      Sleep(20);
    }
  }
  std::atomic<bool> stop_{false};
  // Declared last so that every other member, stop_ and seen included, is constructed before Run
  // starts using them.
  std::thread thread_;
};

// ParentWindow is VT_I4, so the handle is passed truncated to 32 bits. The box must show the given
// caption and text, be owned by that window, and produce exactly a call/done pair in the log.
TEST_F(ControlTest, PropertiesDialogIsAModalMessageBoxOwnedByParentWindow) {
  HWND owner = CreateWindowExW(0, L"STATIC", L"cephsim test owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 200, 100,
                               nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(owner, nullptr);
  InvokeResult put;
  PutProperty(control_.Get(), 1008, MakeI4(static_cast<LONG>(reinterpret_cast<LONG_PTR>(owner))), put);
  ASSERT_EQ(put.hr, S_OK);
  ScopedCallLog log;
  {
    DialogCloser closer(GetCurrentThreadId());
    EXPECT_EQ(CallSlot(control_.Get(), kShowPropertiesDialog), S_OK);
    ASSERT_TRUE(closer.seen) << "no dialog appeared";
    EXPECT_EQ(closer.caption, L"CephSim settings");
    EXPECT_EQ(closer.text, L"Simulated cephalostat settings");
    EXPECT_EQ(closer.owner, owner);
  }
  EXPECT_EQ(log.Lines(), (std::vector<std::wstring>{L"call ShowPropertiesDialog", L"done ShowPropertiesDialog"}));
  DestroyWindow(owner);
}

// A configured failure returns E_FAIL with its description before any box appears, so the closer
// must never see a dialog.
TEST_F(ControlTest, FailingPropertiesDialogShowsNothing) {
  ScopedSettings settings(L"[Control]\r\nFailShowPropertiesDialog=Inst\x00E4llningar otillg\x00E4ngliga\r\n");
  DialogCloser closer(GetCurrentThreadId());
  EXPECT_EQ(CallSlot(control_.Get(), kShowPropertiesDialog), E_FAIL);
  EXPECT_EQ(TakeErrorDescription(), L"Inst\x00E4llningar otillg\x00E4ngliga");
  EXPECT_FALSE(closer.seen);
}

// Only the final Release may log; the extra reference taken and given back by hand must leave the
// log untouched.
TEST_F(SimTest, FinalReleaseIsLoggedOnce) {
  ScopedCallLog log;
  ComPtr<IDispatch> control;
  ASSERT_EQ(CreateSim(kClsidCephCtrl, IID_IDispatch, control.GetAddressOf()), S_OK);
  // A reference taken and given back by hand: the release that is not the last must log nothing.
  control->AddRef();
  control->Release();
  EXPECT_EQ(log.Lines(), std::vector<std::wstring>{L"create Control"});
  control.Reset();
  EXPECT_EQ(log.Lines(), (std::vector<std::wstring>{L"create Control", L"release Control"}));
}

}  // namespace
}  // namespace cephsim::test
