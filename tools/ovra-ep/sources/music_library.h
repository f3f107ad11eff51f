// Finding the tracks of a music library: files named on the command line as
// they are, directories walked recursively for audio files by their ending,
// symlinks followed, each directory read once (no loops).
#pragma once

#include <string>
#include <vector>

namespace ovra::tool {

struct FoundTrack {
    std::string path;
    std::string error;  // a path that could not be read: why
};

// The tracks under `paths`, sorted by path, each once.
std::vector<FoundTrack> find_tracks(const std::vector<std::string>& paths);

// True for the endings libsndfile decodes (wav, flac, ogg, opus, mp3, aiff, ...).
bool is_audio_name(const std::string& path);

}  // namespace ovra::tool
