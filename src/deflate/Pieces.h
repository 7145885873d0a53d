#pragma once
// Pieces of one stream coded side by side: the PNG writer's bands and the
// reply gzip's pieces are each deflated on a thread of their own and joined
// afterwards.

#include <cstddef>
#include <functional>

namespace Vorn::Core::RDPClient::Helpers::Deflate {

// Runs code(0) to code(count - 1), each on a thread of its own, piece 0 on the
// calling thread; when no more threads can be had, the calling thread runs the
// pieces left over. Returns once every piece is done; if any failed, the
// failure of the first such piece is thrown.
void CodePiecesInParallel(size_t count, const std::function<void(size_t)>& code);

} // namespace Vorn::Core::RDPClient::Helpers::Deflate
