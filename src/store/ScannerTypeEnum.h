#pragma once
// Kind of capture device a device record stands for; stored as its integer.
namespace Vorn::Core::RDPClient::Enums {

enum class ScannerTypeEnum : int {
    Scanner = 0,       // a document scanner
    CameraScanner = 1, // a camera
};

} // namespace Vorn::Core::RDPClient::Enums

namespace Vorn::Core::RDPClient::XPO {
using Enums::ScannerTypeEnum;
}
