/*
 * Serialises a DicomImage into a Part 10 byte vector: a 128-byte zero preamble and "DICM", then
 * the file meta group preceded by its group length, then the data set in ascending tag order, and
 * last the pixel data, filled one row at a time by the caller's RowRenderer. Writer appends
 * explicit VR little endian elements to a vector it borrows by reference. UidFromUuid turns 16
 * bytes into a decimal UID under the 2.25 root.
 */
#include "Dicom.h"

#include <algorithm>
#include <cstring>

namespace cephsim {
namespace {

// Holds a reference, so the vector must outlive the Writer.
class Writer {
 public:
  explicit Writer(std::vector<std::uint8_t>& out) : out_(out) {}

  // Low byte first. For example, 0x7FE0 becomes E0 7F.
  void U16(std::uint16_t v) {
    out_.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out_.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  void U32(std::uint32_t v) {
    U16(static_cast<std::uint16_t>(v & 0xFFFF));
    U16(static_cast<std::uint16_t>(v >> 16));
  }

  // Values of odd length get one pad byte: NUL for UIDs and binary data,
  // a space for text, as the standard has it.
  void Element(std::uint16_t group, std::uint16_t element, const char (&vr)[3], const std::uint8_t* data,
               std::size_t size) {
    // For example, "DX" has length 2 and gets no pad, while "1.2.3" has length 5, is recorded as 6
    // and gets a NUL.
    const bool padded = size % 2 != 0;
    const std::size_t length = size + (padded ? 1 : 0);
    U16(group);
    U16(element);
    out_.push_back(static_cast<std::uint8_t>(vr[0]));
    out_.push_back(static_cast<std::uint8_t>(vr[1]));
    // Long-form VRs take two reserved zero bytes and then a 32-bit length; every other VR takes a
    // 16-bit length straight after the VR.
    if (LongForm(vr)) {
      U16(0);
      U32(static_cast<std::uint32_t>(length));
    } else {
      U16(static_cast<std::uint16_t>(length));
    }
    out_.insert(out_.end(), data, data + size);
    if (padded) out_.push_back(IsNulPadded(vr) ? 0x00 : 0x20);
  }

  void Text(std::uint16_t group, std::uint16_t element, const char (&vr)[3], const std::string& value) {
    Element(group, element, vr, reinterpret_cast<const std::uint8_t*>(value.data()), value.size());
  }

  void Short(std::uint16_t group, std::uint16_t element, const char (&vr)[3], std::uint16_t value) {
    const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(value & 0xFF), static_cast<std::uint8_t>(value >> 8)};
    Element(group, element, vr, bytes, 2);
  }

 private:
  static bool LongForm(const char (&vr)[3]) {
    static constexpr const char* kLong[] = {"OB", "OW", "OF", "SQ", "UT", "UN"};
    return std::any_of(std::begin(kLong), std::end(kLong), [&](const char* l) { return std::strcmp(l, vr) == 0; });
  }
  static bool IsNulPadded(const char (&vr)[3]) { return std::strcmp(vr, "UI") == 0 || std::strcmp(vr, "OB") == 0; }

  std::vector<std::uint8_t>& out_;
};

// True when every byte is below 0x80. An empty string counts as ASCII.
bool IsAscii(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

std::vector<std::uint8_t> BuildDicomFile(const DicomImage& image, RowRenderer render) {
  std::vector<std::uint8_t> file(128, 0);
  file.insert(file.end(), {'D', 'I', 'C', 'M'});

  // The meta group goes first into its own buffer: (0002,0000) holds its length.
  std::vector<std::uint8_t> meta;
  {
    // The meta elements go into their own vector first, so that their total size is known before
    // the length element that must come before them.
    Writer w(meta);
    const std::uint8_t version[2] = {0x00, 0x01};
    w.Element(0x0002, 0x0001, "OB", version, 2);
    w.Text(0x0002, 0x0002, "UI", kDxForPresentationSopClass);
    w.Text(0x0002, 0x0003, "UI", image.sopInstanceUid);
    w.Text(0x0002, 0x0010, "UI", kExplicitVrLittleEndian);
    w.Text(0x0002, 0x0012, "UI", kImplementationClassUid);
    w.Text(0x0002, 0x0013, "SH", kImplementationVersionName);
  }
  Writer w(file);
  const std::uint32_t metaLength = static_cast<std::uint32_t>(meta.size());
  const std::uint8_t lengthBytes[4] = {
      static_cast<std::uint8_t>(metaLength & 0xFF), static_cast<std::uint8_t>((metaLength >> 8) & 0xFF),
      static_cast<std::uint8_t>((metaLength >> 16) & 0xFF), static_cast<std::uint8_t>(metaLength >> 24)};
  // (0002,0000) goes into the file, and the buffered meta bytes follow it.
  w.Element(0x0002, 0x0000, "UL", lengthBytes, 4);
  file.insert(file.end(), meta.begin(), meta.end());

  // The data set, in ascending tag order.
  if (!IsAscii(image.patientName) || !IsAscii(image.patientId)) {
    w.Text(0x0008, 0x0005, "CS", "ISO_IR 192");
  }
  w.Text(0x0008, 0x0008, "CS", "ORIGINAL\\PRIMARY");
  w.Text(0x0008, 0x0016, "UI", kDxForPresentationSopClass);
  w.Text(0x0008, 0x0018, "UI", image.sopInstanceUid);
  w.Text(0x0008, 0x0020, "DA", image.date);
  w.Text(0x0008, 0x0030, "TM", image.time);
  w.Text(0x0008, 0x0050, "SH", "");
  w.Text(0x0008, 0x0060, "CS", image.modality);
  w.Text(0x0008, 0x0068, "CS", "FOR PRESENTATION");
  w.Text(0x0008, 0x0070, "LO", "CephSim");
  w.Text(0x0008, 0x0090, "PN", "");
  w.Text(0x0008, 0x1090, "LO", "CephSim CS-1");
  w.Text(0x0010, 0x0010, "PN", image.patientName);
  w.Text(0x0010, 0x0020, "LO", image.patientId);
  w.Text(0x0010, 0x0030, "DA", "");
  w.Text(0x0010, 0x0040, "CS", "");
  w.Text(0x0020, 0x000D, "UI", image.studyInstanceUid);
  w.Text(0x0020, 0x000E, "UI", image.seriesInstanceUid);
  w.Text(0x0020, 0x0010, "SH", "1");
  w.Text(0x0020, 0x0011, "IS", "1");
  w.Text(0x0020, 0x0013, "IS", "1");
  w.Text(0x0020, 0x0020, "CS", "");
  // Samples per pixel is 1, with 16 bits allocated, 12 stored, high bit 11 and unsigned pixel
  // representation.
  w.Short(0x0028, 0x0002, "US", 1);
  w.Text(0x0028, 0x0004, "CS", "MONOCHROME2");
  // Cast to 16 bits. ConfiguredImageSize keeps each side at 20000 or less, so those sizes fit.
  w.Short(0x0028, 0x0010, "US", static_cast<std::uint16_t>(image.rows));
  w.Short(0x0028, 0x0011, "US", static_cast<std::uint16_t>(image.columns));
  w.Short(0x0028, 0x0100, "US", 16);
  w.Short(0x0028, 0x0101, "US", 12);
  w.Short(0x0028, 0x0102, "US", 11);
  w.Short(0x0028, 0x0103, "US", 0);
  w.Text(0x0028, 0x0301, "CS", "NO");
  w.Text(0x0028, 0x1040, "CS", "LIN");
  w.Short(0x0028, 0x1041, "SS", 1);
  // Window centre 2048 and width 4096.
  w.Text(0x0028, 0x1050, "DS", "2048");
  w.Text(0x0028, 0x1051, "DS", "4096");
  w.Text(0x0028, 0x2110, "CS", "00");
  w.Text(0x2050, 0x0020, "CS", "IDENTITY");

  // Pixel data written in place: the image can be tens of megabytes.
  const std::size_t width = static_cast<std::size_t>(image.columns);
  const std::size_t height = static_cast<std::size_t>(image.rows);
  // For example, 2000 by 2500 pixels give 10,000,000 bytes.
  const std::size_t pixelBytes = width * height * 2;
  // The pixel element header is written by hand: the tag, "OW", two reserved zero bytes and a
  // 32-bit length.
  w.U16(0x7FE0);
  w.U16(0x0010);
  file.insert(file.end(), {'O', 'W', 0, 0});
  w.U32(static_cast<std::uint32_t>(pixelBytes));
  std::size_t at = file.size();
  // The file is resized once, and each rendered row is copied into it low byte first, using one
  // reused row buffer.
  file.resize(at + pixelBytes);
  std::vector<std::uint16_t> row(width);
  for (std::size_t y = 0; y < height; ++y) {
    render(static_cast<int>(y), image.columns, image.rows, row.data());
    for (std::uint16_t value : row) {
      file[at++] = static_cast<std::uint8_t>(value & 0xFF);
      file[at++] = static_cast<std::uint8_t>(value >> 8);
    }
  }
  return file;
}

// Each pass divides the whole number by 10 and keeps the remainder as the next lowest digit, until
// the quotient is zero. For example, a number of 255 gives 5, then 5, then 2, which reverse to
// "255".
std::string UidFromUuid(const std::array<std::uint8_t, 16>& uuid) {
  // Long division of the 128-bit number by ten, most significant byte first.
  std::array<std::uint8_t, 16> number = uuid;
  std::string digits;
  bool zero = false;
  while (!zero) {
    unsigned remainder = 0;
    zero = true;
    for (std::uint8_t& byte : number) {
      // The remainder is below 10, so current stays below 2560.
      const unsigned current = (remainder << 8) | byte;
      byte = static_cast<std::uint8_t>(current / 10);
      remainder = current % 10;
      if (byte != 0) zero = false;
    }
    digits.push_back(static_cast<char>('0' + remainder));
  }
  std::reverse(digits.begin(), digits.end());
  return "2.25." + digits;
}

}  // namespace cephsim
