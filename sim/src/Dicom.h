// A DICOM Part 10 file of the simulated exposure: Digital X-Ray Image Storage
// (for presentation), explicit VR little endian, 16 bits allocated, 12 stored.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace cephsim {

inline constexpr char kDxForPresentationSopClass[] = "1.2.840.10008.5.1.4.1.1.1.1";
inline constexpr char kExplicitVrLittleEndian[] = "1.2.840.10008.1.2.1";
// Ours: 2.25 and the decimal form of a UUID made for this simulator.
inline constexpr char kImplementationClassUid[] = "2.25.35908363001011631894977683487522734149";
inline constexpr char kImplementationVersionName[] = "CEPHSIM_1";

struct DicomImage {
  int rows = 0;
  int columns = 0;
  std::string sopInstanceUid;
  std::string studyInstanceUid;
  std::string seriesInstanceUid;
  std::string modality = "DX";  // "DX" or "PX"
  std::string patientName;      // UTF-8
  std::string patientId;        // UTF-8
  std::string date;             // YYYYMMDD
  std::string time;             // HHMMSS
};

using RowRenderer = void (*)(int y, int width, int height, std::uint16_t* row);

std::vector<std::uint8_t> BuildDicomFile(const DicomImage& image, RowRenderer render);

// "2.25." and the UUID (its 16 bytes in network order) as one decimal number.
std::string UidFromUuid(const std::array<std::uint8_t, 16>& uuid);

}  // namespace cephsim
