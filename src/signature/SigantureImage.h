#pragma once
// The "Signature" picture: the splash on the pad at each start and the
// background of the on-screen box. Drawn here rather than shipped as a file.

#include <QImage>

namespace Vorn::Core::RDPClient::Properties::Resources {

// 250 x 100, transparent except the word "Signature" in mid-grey (127, 127, 127)
// at half opacity, lying within x 26..223 and y 26..72. A fresh copy each call.
QImage SigantureImage();

} // namespace Vorn::Core::RDPClient::Properties::Resources
