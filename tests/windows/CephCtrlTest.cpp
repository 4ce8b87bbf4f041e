// The control wrapper against the cephalostat simulator registered in the
// prefix: properties by DISPID, members by slot, and the control's own
// error descriptions as the Error texts.
#include "device/CephCtrl.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "WinTestSupport.h"
#include "acquisition/DataObjects.h"
#include "device/DeviceTexts.h"
#include "platform/Error.h"
#include "platform/TextRules.h"

namespace cephlink {
namespace {

using test::ReadBytes;
using test::ScratchDirectory;
using test::Show;
using test::SimulatorSettings;

using test::CreateControl;

// The text of the Error that call throws, or nothing.
std::optional<std::wstring> ErrorOf(const std::function<void()>& call) {
  // Only cephlink's Error is caught here; any other exception leaves ErrorOf and fails the test
  // itself, so it is never mistaken for a call that succeeded.
  try {
    call();
  } catch (const Error& error) {
    return error.text();
  }
  // Nothing means the call returned normally.
  return std::nullopt;
}

// Renders an error for gtest failure messages, with a placeholder when the call succeeded.
std::string ShowError(const std::optional<std::wstring>& error) {
  return error ? Show(*error) : std::string("<no error>");
}

// A property value as text, whatever its type, for comparing and showing.
std::wstring Text(const VARIANT& value) {
  // Covers the types the properties use, so raw reads and typed reads both come out in one
  // spelling that the expected strings can match.
  switch (V_VT(&value)) {
    case VT_BOOL:
      // A VARIANT_BOOL that is neither VARIANT_TRUE nor VARIANT_FALSE shows as "?". A control that
      // returned 1 for true would therefore fail against "true" instead of passing.
      return V_BOOL(&value) == VARIANT_TRUE ? L"true" : V_BOOL(&value) == VARIANT_FALSE ? L"false" : L"?";
    case VT_I2:
      return std::to_wstring(V_I2(&value));
    case VT_I4:
      return std::to_wstring(V_I4(&value));
    case VT_UI4:
      return std::to_wstring(V_UI4(&value));
    case VT_BSTR:
      // A null BSTR reads as empty. The length comes from SysStringLen, so the text is not cut at
      // an embedded null.
      return V_BSTR(&value) ? std::wstring(V_BSTR(&value), SysStringLen(V_BSTR(&value))) : L"";
    case VT_DISPATCH:
      // An object is compared only by whether it is there, never by its contents.
      return V_DISPATCH(&value) ? L"<object>" : L"<null>";
    default:
      // Any other type shows its VARTYPE number; a double, for example, shows as "<type 5>", so a
      // wrong type appears in the failure message.
      return L"<type " + std::to_wstring(V_VT(&value)) + L">";
  }
}

// Reads through the typed getter that belongs to the property's type.
std::wstring TypedRead(const TCephCtrl& control, const CephProperty& property) {
  // Formats each result exactly as Text does, so the typed getters are checked against the same
  // expected strings as the raw read.
  switch (property.type) {
    case VT_BOOL:
      return control.GetBool(property) ? L"true" : L"false";
    case VT_I2:
      return std::to_wstring(control.GetInt16(property));
    case VT_I4:
      return std::to_wstring(control.GetInt32(property));
    case VT_UI4:
      return std::to_wstring(control.GetUInt32(property));
    case VT_BSTR:
      return control.GetString(property);
    case VT_DISPATCH:
      // For the picture property only its presence is checked, as in Text.
      return control.GetPicture(property) ? L"<object>" : L"<null>";
    default:
      return L"<unknown type>";
  }
}

// A raw read through IDispatch: the control's own type and value.
struct Raw {
  // The type stays VT_EMPTY and the text stays empty when the read throws, and error then holds
  // the text.
  VARTYPE type = VT_EMPTY;
  std::wstring text;
  std::optional<std::wstring> error;
};
// Goes straight to the IDispatch with GetProperty, past TCephCtrl's getters and their conversions,
// so what is checked is what the control itself returns.
Raw RawRead(IDispatch* object, DISPID id) {
  Raw raw;
  raw.error = ErrorOf([&] {
    const Variant value = GetProperty(object, id);
    raw.type = value.type();
    raw.text = Text(*value.get());
  });
  return raw;
}

// The members are built in declaration order: the scratch directory first, then the simulator
// settings kept in it, then the control. They are destroyed in reverse, so the control goes before
// its settings and directory.
class ControlTest : public testing::Test {
 protected:
  void SetUp() override {
    // The control is made before any setting is written, so it starts from the simulator's
    // defaults.
    control = CreateControl();
    ASSERT_TRUE(control);
  }
  // The simulator's settings, then a control made with them.
  void Recreate(std::wstring_view settings) {
    // The settings are written first so that the new control is created under them. On assignment
    // the old control is destroyed only after the new one exists.
    simulator.Write(settings);
    control = CreateControl();
    ASSERT_TRUE(control);
  }
  // The cast does no QueryInterface and adds no reference, so the pointer is usable only while
  // control lives.
  [[nodiscard]] IDispatch* RawDispatch() const {
    // ICephCtrl derives from IDispatch: its first seven slots are IDispatch's.
    return reinterpret_cast<IDispatch*>(control->ControlInterface());
  }

  ScratchDirectory scratch;
  SimulatorSettings simulator{scratch.path()};
  std::unique_ptr<TCephCtrl> control;
};

// Every property, set up through the simulator's settings, reads back with
// its own type, both raw (no conversion) and through the typed getters.
TEST_F(ControlTest, ReadsEveryPropertyWithItsType) {
  // Every property needs a row here, because the loop below asserts one exists. A new property
  // therefore fails this test until it is given a row.
  const std::map<std::wstring, std::pair<std::wstring, std::wstring>> rows = {
      // name: {the simulator's setting, the value read}
      {L"AutoAcquire", {L"1", L"true"}},
      {L"Calibrate", {L"0", L"false"}},
      {L"DarkSub", {L"0", L"false"}},
      {L"TwelveBitAcquisition", {L"1", L"true"}},
      {L"AutoAccept", {L"yes", L"true"}},
      {L"SpotRemover", {L"off", L"false"}},
      {L"MapAutoThresh", {L"0", L"false"}},
      {L"AutoResend", {L"1", L"true"}},
      {L"InitTimeout", {L"-12", L"-12"}},
      {L"MapLowThresh", {L"17", L"17"}},
      {L"MapHighThresh", {L"32767", L"32767"}},
      {L"ApplyPostprocess", {L"3", L"3"}},
      {L"ParentWindow", {L"-2147483648", L"-2147483648"}},
      {L"Mapping", {L"4294967295", L"4294967295"}},
      {L"Device", {L"Prov \u00e4 \u03a9", L"Prov \u00e4 \u03a9"}},
      {L"Mode", {L"2", L"2"}},
      {L"Modality", {L"PX-T", L"PX-T"}},
      {L"MenuName", {L"Menu \u00fc", L"Menu \u00fc"}},
      {L"MenuTakeName", {L"Take it", L"Take it"}},
      {L"ViewSetName", {L"Views", L"Views"}},
      {L"DeviceDll", {L"dev.dll", L"dev.dll"}},
      {L"Icon", {L"", L"<object>"}},
  };
  // The settings are an INI-style [Control] section with CRLF line ends.
  std::wstring settings = L"[Control]\r\n";
  // An empty setting is not written at all. Icon has no setting, yet it is expected to read as an
  // object, so the simulator supplies one by default.
  for (const auto& [name, row] : rows)
    if (!row.first.empty()) settings += name + L"=" + row.first + L"\r\n";
  Recreate(settings);

  for (const CephProperty& property : CephProp::All) {
    const std::string at = "property " + Show(property.name);
    const auto row = rows.find(property.name);
    ASSERT_NE(row, rows.end()) << at << " has no row";
    const std::wstring& expected = row->second.second;

    // The raw read checks that the control's own VARTYPE equals the declared property.type, and
    // that its value matches, before the wrapper is involved.
    const Raw raw = RawRead(RawDispatch(), property.id);
    ASSERT_FALSE(raw.error) << at << ": " << ShowError(raw.error);
    EXPECT_EQ(raw.type, property.type) << at << ": the control's own type";
    EXPECT_EQ(raw.text, expected) << at;

    VARTYPE wrapped = VT_EMPTY;
    // Get must hand back the property's own type unchanged.
    const auto error = ErrorOf([&] { wrapped = control->Get(property).type(); });
    ASSERT_FALSE(error) << at << ": " << ShowError(error);
    EXPECT_EQ(wrapped, property.type) << at;
    std::wstring typed;
    const auto typedError = ErrorOf([&] { typed = TypedRead(*control, property); });
    EXPECT_FALSE(typedError) << at << ": " << ShowError(typedError);
    EXPECT_EQ(typed, expected) << at;
  }
}

// Each writable property gets two puts at opposite ends of its range. Every put is read back raw,
// so the test sees the control's stored value and not anything the wrapper keeps.
TEST_F(ControlTest, WritablePropertiesReadBackWhatWasWritten) {
  int checked = 0;
  for (const CephProperty& property : CephProp::All) {
    if (!property.writable) continue;
    const std::string at = "property " + Show(property.name);
    std::vector<std::pair<std::function<void()>, std::wstring>> writes;  // a put and the value read after it
    // A writable property of any type not listed here gets a failure and no writes, so it adds
    // nothing to the count below.
    switch (property.type) {
      case VT_BOOL:
        writes = {{[&] { control->PutBool(property, true); }, L"true"},
                  {[&] { control->PutBool(property, false); }, L"false"}};
        break;
      case VT_I2:
        writes = {{[&] { control->PutInt16(property, -32768); }, L"-32768"},
                  {[&] { control->PutInt16(property, 32767); }, L"32767"}};
        break;
      case VT_I4:
        // INT_MIN stands in for -2147483648. That literal, as written, would be a negation applied
        // to a value too large for int.
        writes = {{[&] { control->PutInt32(property, INT_MIN); }, L"-2147483648"},
                  {[&] { control->PutInt32(property, 0x7FFFFFFF); }, L"2147483647"}};
        break;
      case VT_UI4:
        // Writing 0xFFFFFFFF and reading back "4294967295" shows that no signed reinterpretation
        // happens on the way.
        writes = {{[&] { control->PutUInt32(property, 0xFFFFFFFFu); }, L"4294967295"},
                  {[&] { control->PutUInt32(property, 0); }, L"0"}};
        break;
      case VT_BSTR:
        // Non-ASCII characters, including one outside Latin and Greek, then the empty string, must
        // both survive the round trip.
        writes = {{[&] { control->PutString(property, L"Neu \u00e4\u03a9 \u60a3"); }, L"Neu \u00e4\u03a9 \u60a3"},
                  {[&] { control->PutString(property, L""); }, L""}};
        break;
      default:
        ADD_FAILURE() << at << ": no writes for type " << property.type;
    }
    for (std::size_t i = 0; i < writes.size(); ++i) {
      const auto error = ErrorOf(writes[i].first);
      EXPECT_FALSE(error) << at << " write " << i << ": " << ShowError(error);
      const Raw raw = RawRead(RawDispatch(), property.id);
      EXPECT_FALSE(raw.error) << at << ": " << ShowError(raw.error);
      EXPECT_EQ(raw.type, property.type) << at << " write " << i;
      EXPECT_EQ(raw.text, writes[i].second) << at << " write " << i;
      ++checked;
    }
  }
  // The total is two per writable property, so making a property writable or read-only changes
  // this expected count.
  EXPECT_EQ(checked, 2 * 15) << "two writes for each of the fifteen writable properties";
}

// A put of another type is converted to the property's own.
TEST_F(ControlTest, PutConvertsToThePropertysType) {
  struct Row {
    int id;
    const CephProperty* property;
    VARTYPE type;
    const wchar_t* text;  // the value put, as text converted to type
    const wchar_t* expected;
  };
  // Row 2 puts the integer 1 into a bool property and expects "true". Row 3 puts the text "False"
  // and expects "false". Row 4 puts 4000000000, which is above INT_MAX, as text. Row 5 puts a
  // short into a string property and expects "-7".
  const Row rows[] = {
      {1, &CephProp::InitTimeout, VT_I4, L"45", L"45"},
      {2, &CephProp::TwelveBitAcquisition, VT_I4, L"1", L"true"},
      {3, &CephProp::TwelveBitAcquisition, VT_BSTR, L"False", L"false"},
      {4, &CephProp::Mapping, VT_BSTR, L"4000000000", L"4000000000"},
      {5, &CephProp::Device, VT_I2, L"-7", L"-7"},
  };
  for (const Row& row : rows) {
    const std::string at = "row " + std::to_string(row.id);
    Variant text;
    V_VT(text.get()) = VT_BSTR;
    V_BSTR(text.get()) = SysAllocString(row.text);
    Variant value;
    // The text is first converted to the row's type, so Put receives a VARIANT of that type and
    // not a BSTR.
    ASSERT_TRUE(SUCCEEDED(VariantChangeType(value.put(), text.get(), 0, row.type))) << at;
    const auto error = ErrorOf([&] { control->Put(*row.property, *value.get()); });
    EXPECT_FALSE(error) << at << ": " << ShowError(error);
    const Raw raw = RawRead(RawDispatch(), row.property->id);
    EXPECT_FALSE(raw.error) << at << ": " << ShowError(raw.error);
    EXPECT_EQ(raw.type, row.property->type) << at;
    EXPECT_EQ(raw.text, row.expected) << at;
  }
  // A null IDispatch, whose conversion to a short the system refuses, as asserted below.
  VARIANT object;
  V_VT(&object) = VT_DISPATCH;
  V_DISPATCH(&object) = nullptr;
  // The conversion's own code, read independently, gives the system's words.
  Variant unused;
  const HRESULT refused = VariantChangeType(unused.put(), &object, 0, VT_I2);
  ASSERT_TRUE(FAILED(refused));
  // The expected message is built from the HRESULT the system actually returned, so no particular
  // failure code is written into the test.
  EXPECT_EQ(
      ErrorOf([&] { control->Put(CephProp::InitTimeout, object); }),
      FailureText(L"Unexpected value type for the property InitTimeout", SystemErrorText(static_cast<DWORD>(refused))));
}

// Each read-only property is refused twice: once by the wrapper before any call, and once by the
// control when put to directly.
TEST_F(ControlTest, ReadOnlyPropertiesRefuseAPut) {
  int checked = 0;
  for (const CephProperty& property : CephProp::All) {
    if (property.writable) continue;
    const std::string at = "property " + Show(property.name);
    // Kept to show that neither refused put changed the value.
    const std::wstring before = Text(*control->Get(property).get());
    VARIANT value;
    V_VT(&value) = VT_I2;
    V_I2(&value) = 5;
    EXPECT_EQ(ErrorOf([&] { control->Put(property, value); }), L"Read-only property: " + std::wstring(property.name))
        << at;
    // The control refuses such a put itself too, should one reach it.
    const auto raw = ErrorOf([&] { PutProperty(RawDispatch(), property.id, value); });
    // A raw put has no description from the control, so its error text is the system's text for
    // DISP_E_MEMBERNOTFOUND.
    EXPECT_EQ(raw, SystemErrorText(static_cast<DWORD>(DISP_E_MEMBERNOTFOUND))) << at;
    EXPECT_EQ(Text(*control->Get(property).get()), before) << at;
    ++checked;
  }
  EXPECT_EQ(checked, 7);
}

// Failures carry the control's own description; without one, the
// system's text for the code.
TEST_F(ControlTest, PropertyFailuresCarryTheControlsDescription) {
  // The same control stays in use while the settings change, so this relies on the simulator
  // taking up new settings without the control being recreated.
  for (const CephProperty& property : CephProp::All) {
    const std::string at = "property " + Show(property.name);
    // The non-ASCII character checks that the description arrives intact.
    const std::wstring description = L"Reading " + std::wstring(property.name) + L" failed (simulated \u00e4)";
    simulator.Write(L"[Control]\r\nFailGet." + std::wstring(property.name) + L"=" + description + L"\r\n");
    EXPECT_EQ(ErrorOf([&] { (void)control->Get(property); }), description) << at;
    EXPECT_EQ(ErrorOf([&] { (void)TypedRead(*control, property); }), description) << at;

    // Only a code is configured here, with no description, so the expected text is the system's
    // text for E_ACCESSDENIED.
    simulator.Write(L"[Control]\r\nFailGet." + std::wstring(property.name) + L"Hresult=0x80070005\r\n");
    EXPECT_EQ(ErrorOf([&] { (void)control->Get(property); }), SystemErrorText(static_cast<DWORD>(E_ACCESSDENIED)))
        << at;
    if (!property.writable) continue;

    simulator.Write(L"[Control]\r\nFailPut." + std::wstring(property.name) + L"=Writing " + property.name +
                    L" failed\r\n");
    // The value read is written back unchanged, so only the simulated failure can make the put
    // fail. Reading the value afterwards then shows the failed put left it as it was.
    const std::wstring before = Text(*control->Get(property).get());
    Variant value = control->Get(property);
    EXPECT_EQ(ErrorOf([&] { control->Put(property, *value.get()); }),
              L"Writing " + std::wstring(property.name) + L" failed")
        << at;
    EXPECT_EQ(Text(*control->Get(property).get()), before) << at;
  }
}

// Each member is called at its own slot: configured to fail, exactly that
// member fails with its description, and every other one still answers.
TEST_F(ControlTest, MembersAreCalledAtTheirSlots) {
  CDRDataFactory factory;
  const CDRImage image = factory.CreateUnassignedImage();
  const ComPtr<IDispatch> item = CreateViewSetItem();
  struct Member {
    const wchar_t* name;  // as the simulator's "Fail<name>" key spells it
    std::function<void()> call;
  };
  // Several calls also check their results are not empty, so a call that reached the wrong slot
  // and returned nothing is caught too.
  const Member members[] = {
      {L"Get_TypeName", [&] { EXPECT_FALSE(control->Get_TypeName(0).empty()); }},
      {L"Get_ViewTypeIcon", [&] { EXPECT_TRUE(control->Get_ViewTypeIcon(0)); }},
      {L"Get_ShortTypeName", [&] { EXPECT_FALSE(control->Get_ShortTypeName(0).empty()); }},
      {L"IsDriverLoaded", [&] { (void)control->IsDriverLoaded(); }},
      {L"DisplayHardwareInfo", [&] { control->DisplayHardwareInfo(); }},
      {L"AcquireImage", [&] { control->AcquireImage(image.get(), item.Get()); }},
      {L"GetImageStatus", [&] { (void)control->GetImageStatus(); }},
      {L"EditViewSet", [&] { (void)control->EditViewSet(item.Get(), false); }},
      {L"ScannerLabel", [&] { EXPECT_FALSE(control->ScannerLabel().empty()); }},
  };
  // Each member fails in turn while all nine are called, nine times nine calls in all. Any call
  // landing on the wrong slot would show up as a failure on the wrong member.
  for (const Member& failing : members) {
    const std::wstring description = std::wstring(failing.name) + L" failed (simulated)";
    simulator.Write(L"[Control]\r\nFail" + std::wstring(failing.name) + L"=" + description + L"\r\n");
    for (const Member& member : members) {
      const auto error = ErrorOf(member.call);
      // Members are matched by address, not by name.
      if (&member == &failing) {
        EXPECT_EQ(error, description) << Show(member.name);
      } else {
        EXPECT_FALSE(error) << Show(member.name) << " while " << Show(failing.name) << " fails: " << ShowError(error);
      }
    }
  }
  // The settings dialog is modal in the simulator: only its failure is
  // called here, which returns at once.
  simulator.Write(L"[Control]\r\nFailShowPropertiesDialog=No settings today\r\n");
  EXPECT_EQ(ErrorOf([&] { control->ShowPropertiesDialog(); }), std::wstring(L"No settings today"));
}

// The results and the arguments cross the slots intact; the simulator's
// call log shows what reached it.
TEST_F(ControlTest, MembersPassTheirArgumentsAndResults) {
  const std::wstring log = scratch.path() + L"calls.log";
  // The simulator writes each call it receives to the file this variable names.
  SetEnvironmentVariableW(L"CEPHSIM_LOG", log.c_str());
  struct ClearLog {
    // The variable is cleared on every way out of the test, including a failed ASSERT.
    ~ClearLog() { SetEnvironmentVariableW(L"CEPHSIM_LOG", nullptr); }
  } clearLog;
  // Returns the last non-empty line of the log, ignoring trailing newlines. For "a\nb\n\n", end
  // stops at 'b' (index 2), start finds the newline at 1, and the result is substr(2, 1), that is
  // "b". A missing or empty log gives "".
  const auto lastLine = [&] {
    const std::string text = ReadBytes(log).value_or("");
    const std::size_t end = text.find_last_not_of('\n');
    if (end == std::string::npos) return std::string();
    const std::size_t start = text.find_last_of('\n', end);
    return text.substr(start == std::string::npos ? 0 : start + 1,
                       end - (start == std::string::npos ? 0 : start + 1) + 1);
  };

  // DriverLoaded 0 and 1 must come back as false and true, and ScannerLabel must return the
  // configured text.
  for (const auto& [loaded, expected] : {std::pair{L"0", false}, std::pair{L"1", true}}) {
    simulator.Write(std::wstring(L"[Control]\r\nDriverLoaded=") + loaded + L"\r\nScannerLabel=Label " + loaded +
                    L"\r\n");
    EXPECT_EQ(control->IsDriverLoaded(), expected) << "DriverLoaded=" << Show(loaded);
    EXPECT_EQ(control->ScannerLabel(), std::wstring(L"Label ") + loaded);
  }

  struct Row {
    int id;
    std::function<void()> call;
    std::string logged;
  };
  // Row 7 passes the window handle 0x00012345, which the log shows in decimal: 65536 + 8192 + 768
  // + 64 + 5 = 74565.
  const Row rows[] = {
      {1, [&] { (void)control->Get_TypeName(2); }, "call Get_TypeName 2"},
      {2, [&] { (void)control->Get_ShortTypeName(-3); }, "call Get_ShortTypeName -3"},
      {3, [&] { (void)control->Get_ViewTypeIcon(7); }, "call Get_ViewTypeIcon 7"},
      {4, [&] { (void)control->EditViewSet(RawDispatch(), true); }, "call EditViewSet -1"},
      {5, [&] { (void)control->EditViewSet(RawDispatch(), false); }, "call EditViewSet 0"},
      // VARIANT_TRUE is -1, as the control expects.
      {6, [&] { control->PutBool(CephProp::TwelveBitAcquisition, true); }, "put TwelveBitAcquisition=-1"},
      {7, [&] { control->SetParentWindow(reinterpret_cast<HWND>(static_cast<LONG_PTR>(0x00012345))); },
       "put ParentWindow=74565"},
      {8, [&] { (void)control->GetImageStatus(); }, "call GetImageStatus"},
  };
  // Each call must succeed and must be the last thing the simulator logged.
  for (const Row& row : rows) {
    const auto error = ErrorOf(row.call);
    EXPECT_FALSE(error) << "row " << row.id << ": " << ShowError(error);
    EXPECT_EQ(lastLine(), row.logged) << "row " << row.id;
  }

  // Long and short names differ and follow the view type.
  for (int16_t type = 0; type < 3; ++type) {
    // For type 2, the comparison wraps round to type 0.
    const std::wstring name = control->Get_TypeName(type), shortName = control->Get_ShortTypeName(type);
    EXPECT_LT(shortName.size(), name.size()) << "type " << type << ": " << Show(name) << " / " << Show(shortName);
    EXPECT_NE(name, control->Get_TypeName(static_cast<int16_t>((type + 1) % 3))) << "type " << type;
  }

  // The image status follows the acquisitions.
  EXPECT_EQ(control->GetImageStatus(), 0);
  CDRDataFactory factory;
  const CDRImage image = factory.CreateUnassignedImage();
  const ComPtr<IDispatch> item = CreateViewSetItem();
  // After one acquisition the status reads 1 and the image holds a picture.
  control->AcquireImage(image.get(), item.Get());
  EXPECT_EQ(control->GetImageStatus(), 1);
  EXPECT_TRUE(image.Picture()) << "the acquisition fills the image";
  // A failed acquisition brings the status back to 0.
  simulator.Write(L"[Control]\r\nFailAcquireImage=Exposure aborted\r\n");
  EXPECT_EQ(ErrorOf([&] { control->AcquireImage(image.get(), item.Get()); }), std::wstring(L"Exposure aborted"));
  EXPECT_EQ(control->GetImageStatus(), 0);
}

TEST_F(ControlTest, CreationFailureCarriesItsDescription) {
  struct Row {
    int id;
    std::wstring settings;
    std::wstring error;  // empty: the system's text for E_ACCESSDENIED
  };
  const Row rows[] = {
      {1, L"FailCreate=The cephalostat is not connected (simulated)", L"The cephalostat is not connected (simulated)"},
      {2, L"FailCreateHresult=0x80070005", L""},
  };
  for (const Row& row : rows) {
    simulator.Write(L"[Control]\r\n" + row.settings + L"\r\n");
    const std::wstring expected = row.error.empty() ? SystemErrorText(static_cast<DWORD>(E_ACCESSDENIED)) : row.error;
    // Constructing TCephCtrl directly is what runs the creation, so a failure here comes from the
    // constructor.
    EXPECT_EQ(ErrorOf([] { TCephCtrl failing; }), expected) << "row " << row.id;
  }
  // An empty section removes the failure, so creation must work again.
  simulator.Write(L"[Control]\r\n");
  EXPECT_FALSE(ErrorOf([] { TCephCtrl working; })) << "creation works again";
}

// The simulator's call log, named by CEPHSIM_LOG while it lives.
class SimulatorLog {
 public:
  // Points CEPHSIM_LOG at hosting.log in the given directory for as long as this object lives.
  explicit SimulatorLog(const std::wstring& directory) : path_(directory + L"hosting.log") {
    SetEnvironmentVariableW(L"CEPHSIM_LOG", path_.c_str());
  }
  ~SimulatorLog() { SetEnvironmentVariableW(L"CEPHSIM_LOG", nullptr); }
  SimulatorLog(const SimulatorLog&) = delete;
  SimulatorLog& operator=(const SimulatorLog&) = delete;

  // Deletes the log so the next control's calls start a fresh file; a file that does not exist is
  // simply left so.
  void Clear() const { DeleteFileW(path_.c_str()); }
  // Splits the log on '\n', so text after the last newline is not returned: "a\nb" gives only "a".
  [[nodiscard]] std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    const std::string text = ReadBytes(path_).value_or("");
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
      lines.push_back(text.substr(start, end - start));
    return lines;
  }

 private:
  std::wstring path_;
};

std::string ShowLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += "\n    " + line;
  return out;
}

// The hosting calls reach the control in a container's order: the status
// bits, the site before or after InitNew as they ask, the ambient user mode
// read through the site, then Close and the site taken back before the last
// release. A control without the OLE interfaces is used as a bare object.
TEST_F(ControlTest, HostsTheControlAsAContainerDoes) {
  // The site is given after InitNew. The ambient user mode is then read through the site, and the
  // site is taken back after Close and before the release.
  const std::vector<std::string> siteAfter = {"create Control",
                                              "IOleObject::GetMiscStatus 1",
                                              "IPersistStreamInit::InitNew",
                                              "IOleObject::SetClientSite site=1",
                                              "ambient USERMODE=-1",
                                              "get TwelveBitAcquisition",
                                              "IOleObject::Close 1",
                                              "IOleObject::SetClientSite site=0",
                                              "release Control"};
  const std::vector<std::string> siteFirst = {
      "create Control",      "IOleObject::GetMiscStatus 1",      "IOleObject::SetClientSite site=1",
      "ambient USERMODE=-1", "IPersistStreamInit::InitNew",      "get TwelveBitAcquisition",
      "IOleObject::Close 1", "IOleObject::SetClientSite site=0", "release Control"};
  // Without the OLE interfaces the log shows only creation, the property read and the release.
  const std::vector<std::string> bare = {"create Control", "get TwelveBitAcquisition", "release Control"};
  struct Row {
    int id;
    const wchar_t* settings;
    const std::vector<std::string>* expected;
  };
  // Row 1 shows that with no settings at all the order is the same as in strict mode. Row 6 shows
  // the OLE-less control is still used bare even when strict mode and an early site are asked for.
  const Row rows[] = {
      {1, L"", &siteAfter},
      {2, L"Strict=1", &siteAfter},
      {3, L"Strict=1\r\nSetClientSiteFirst=1", &siteFirst},
      {4, L"SetClientSiteFirst=1", &siteFirst},
      {5, L"NoOleInterfaces=1", &bare},
      // Strict mode needs the interfaces that initialise the control.
      {6, L"NoOleInterfaces=1\r\nStrict=1\r\nSetClientSiteFirst=1", &bare},
  };
  // One log serves every row and is cleared before each one.
  SimulatorLog log(scratch.path());
  for (const Row& row : rows) {
    simulator.Write(std::wstring(L"[Control]\r\n") + row.settings + L"\r\n");
    log.Clear();
    // The control is created, read once and destroyed inside the lambda, so Close and the release
    // are already in the log when it is read.
    const auto error = ErrorOf([] {
      TCephCtrl hosted;
      (void)hosted.TwelveBitAcquisition();
    });
    EXPECT_FALSE(error) << "row " << row.id << ": " << ShowError(error);
    EXPECT_EQ(log.Lines(), *row.expected) << "row " << row.id << ", the log:" << ShowLines(log.Lines());
  }
}

// A strict control refuses everything until it is initialised: unhosted it
// fails, hosted every property and member answers.
TEST_F(ControlTest, StrictControlAnswersOnceHosted) {
  // Both site orders are checked, and each gets a freshly created control.
  for (const wchar_t* mode : {L"Strict=1", L"Strict=1\r\nSetClientSiteFirst=1"}) {
    const std::string at = "mode " + Show(mode);
    Recreate(std::wstring(L"[Control]\r\n") + mode + L"\r\n");

    // Created straight through COM, without TCephCtrl's hosting, so this object never receives
    // InitNew.
    ComPtr<IDispatch> unhosted;
    ASSERT_EQ(CoCreateInstance(CLSID_CephCtrl, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                               reinterpret_cast<void**>(unhosted.GetAddressOf())),
              S_OK)
        << at;
    // A refusal here proves strict mode is in force, so the hosted control's answers below are
    // meaningful.
    const Raw refused = RawRead(unhosted.Get(), CephProp::Mode.id);
    EXPECT_EQ(refused.error,
              std::wstring(L"CephSim: the control has not been initialised (IPersistStreamInit::InitNew)"))
        << at << ": the strict mode must bite";

    for (const CephProperty& property : CephProp::All) {
      const auto error = ErrorOf([&] { (void)control->Get(property); });
      EXPECT_FALSE(error) << at << ", property " << Show(property.name) << ": " << ShowError(error);
    }
    CDRDataFactory factory;
    const CDRImage image = factory.CreateUnassignedImage();
    const ComPtr<IDispatch> item = CreateViewSetItem();
    // The final entry writes a bool property through its named setter.
    const std::pair<const char*, std::function<void()>> members[] = {
        {"Get_TypeName", [&] { (void)control->Get_TypeName(0); }},
        {"Get_ViewTypeIcon", [&] { (void)control->Get_ViewTypeIcon(0); }},
        {"Get_ShortTypeName", [&] { (void)control->Get_ShortTypeName(0); }},
        {"IsDriverLoaded", [&] { (void)control->IsDriverLoaded(); }},
        {"DisplayHardwareInfo", [&] { control->DisplayHardwareInfo(); }},
        {"AcquireImage", [&] { control->AcquireImage(image.get(), item.Get()); }},
        {"GetImageStatus", [&] { (void)control->GetImageStatus(); }},
        {"EditViewSet", [&] { (void)control->EditViewSet(item.Get(), false); }},
        {"ScannerLabel", [&] { (void)control->ScannerLabel(); }},
        {"PutBool", [&] { control->SetTwelveBitAcquisition(true); }},
    };
    for (const auto& [name, call] : members) {
      const auto error = ErrorOf(call);
      EXPECT_FALSE(error) << at << ", " << name << ": " << ShowError(error);
    }
  }
}

// A hosting step that fails names itself, and the control is still closed
// and given up in order.
TEST_F(ControlTest, HostingFailuresNameTheStepAndStillClose) {
  struct Row {
    int id;
    std::wstring settings;
    std::wstring error;
    std::vector<std::string> logged;
  };
  const std::wstring denied = SystemErrorText(static_cast<DWORD>(E_ACCESSDENIED));
  // In row 1 InitNew fails before any site is given, so no SetClientSite appears, yet Close still
  // follows. In row 2 the site came first, so it is also taken back. In row 3 the site was
  // refused, so it is never taken back.
  const Row rows[] = {
      {1,
       L"FailInitNew=Not licensed (simulated)",
       FailureText(DeviceTexts::kControlNotInitialised, L"Not licensed (simulated)"),
       {"create Control", "IOleObject::GetMiscStatus 1", "IPersistStreamInit::InitNew",
        "fail IPersistStreamInit::InitNew 0x80004005 Not licensed (simulated)", "IOleObject::Close 1",
        "release Control"}},
      {2,
       L"SetClientSiteFirst=1\r\nFailInitNewHresult=0x80070005",
       FailureText(DeviceTexts::kControlNotInitialised, denied),
       {"create Control", "IOleObject::GetMiscStatus 1", "IOleObject::SetClientSite site=1", "ambient USERMODE=-1",
        "IPersistStreamInit::InitNew", "fail IPersistStreamInit::InitNew 0x80070005", "IOleObject::Close 1",
        "IOleObject::SetClientSite site=0", "release Control"}},
      {3,
       L"FailSetClientSite=No site wanted",
       FailureText(DeviceTexts::kControlSiteRefused, L"No site wanted"),
       {"create Control", "IOleObject::GetMiscStatus 1", "IPersistStreamInit::InitNew",
        "IOleObject::SetClientSite site=1", "fail IOleObject::SetClientSite 0x80004005 No site wanted",
        "IOleObject::Close 1", "release Control"}},
  };
  SimulatorLog log(scratch.path());
  for (const Row& row : rows) {
    // Every row runs in strict mode.
    simulator.Write(L"[Control]\r\nStrict=1\r\n" + row.settings + L"\r\n");
    log.Clear();
    // The failure must name the step that failed, followed by the control's description or the
    // system's text.
    EXPECT_EQ(ErrorOf([] { TCephCtrl failing; }), row.error) << "row " << row.id;
    EXPECT_EQ(log.Lines(), row.logged) << "row " << row.id << ", the log:" << ShowLines(log.Lines());
  }
}

}  // namespace
}  // namespace cephlink
