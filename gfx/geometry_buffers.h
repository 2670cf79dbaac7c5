// The shared dynamic geometry buffers, and the tables of vertex and index buffers.
//
// The shader renderer and the procedural objects stream their triangles through one dynamic
// vertex buffer (65 000 vertices of 36 bytes) and one dynamic index buffer (65 000 16-bit
// indices), appending each batch behind the previous one within a frame. The first append of a
// frame, or one that no longer fits, starts over at offset 0 with a discard; the others append
// without overwriting, so nothing the GPU may still read is touched.
//
// The resource manager creates the two shared buffers at Init and releases them at Shutdown.
// Ids are slot indices (-1 means none). Drawing thread only.
#pragma once

#include <cstdint>

namespace qvn::gfx {

class VertexBuffer;
class IndexBuffer;

namespace buffers {

inline constexpr uint32_t kMaxBatchVertices = 65000;
inline constexpr uint32_t kMaxBatchIndices = 65000;
inline constexpr uint32_t kDynamicVertexBytes = 65000 * 36;
inline constexpr uint32_t kDynamicIndexBytes = 65000 * 2;

int CreateDynamicBuffers();   // 0 or -1
void ReleaseAllBuffers();     // the dynamic ones and every static one left
int DynamicVertexBufferId();  // -1 when absent
int DynamicIndexBufferId();

void BeginBufferFrame();
// Reserve and lock `bytes`; the byte offset of the reservation, or -1.
int32_t AppendVertices(int id, uint32_t bytes, uint8_t** data);
int32_t AppendIndices(int id, uint32_t bytes, uint8_t** data);
int UnlockVertices(int id);
int UnlockIndices(int id);

int CreateStaticVertexBuffer(uint32_t length, uint32_t usage, uint32_t fvf, uint32_t pool);
int CreateStaticIndexBuffer(uint32_t length, uint32_t usage, uint32_t format, uint32_t pool);
VertexBuffer* GetVertexBuffer(int id);
IndexBuffer* GetIndexBuffer(int id);
void ReleaseVertexBuffer(int id);
void ReleaseIndexBuffer(int id);

}  // namespace buffers
}  // namespace qvn::gfx
