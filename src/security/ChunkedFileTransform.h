#pragma once
#include "platform/Crypto.h"

#include <filesystem>
#include <functional>
#include <optional>

// What stopped a chunked file transform: the source or the temporary file
// could not be opened or read (Open), or the transform or a write failed
// (Write).
enum class FileTransformFailure { None, Open, Write };

// The cipher of one chunk; nothing when it fails.
using ChunkTransform = std::function<std::optional<Crypto::Bytes>(const Crypto::Bytes&)>;

// The chunk size: a whole number of cipher blocks, so that only the last
// chunk of a file may end in a partial block.
inline constexpr std::size_t kFileTransformChunk = 64 * 1024;

// Streams the source through the transform into a temporary file beside the
// destination, which then takes the destination's name: an interrupted or
// failed transform never leaves a partial destination. The transform gets
// whole chunks; only the last one may be short.
FileTransformFailure transformFileInChunks(const std::filesystem::path& source,
                                           const std::filesystem::path& destination, const ChunkTransform& transform);
