// The world around a joiner: a ChunkStreamer whose source is the host. The streamer decides what is
// asked for (nearest first, within the view distance), links what arrives (on its loaders: the cells and
// their light) and drops what is left behind; the join session carries the requests and answers and
// replays the changes announced while a chunk was on its way.
// Main thread, like both of them.
#pragma once

#include "core/stream/chunk_streamer.h"
#include "session/session.h"

namespace session {

/// Makes `host` the source of `streamer` (ChunkStreamer::setRemoteSource) through `join`. Both must
/// outlive the connection; the streamer's view distance is the caller's (at most the host's, see
/// servedViewDistance).
void connectStreaming(JoinSession& join, stream::ChunkStreamer& streamer);

/// The view distance a joiner streams with: its own, but no farther than the host serves.
int servedViewDistance(int own, const Welcome& welcome);

} // namespace session
