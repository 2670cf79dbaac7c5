/*
 * Keeps vertex and index buffers in two tables and hands out integer ids for them. Buffers enter a
 * table through Keep, which takes over the creator's reference, and the release functions give
 * that reference back. Streaming goes in the order append, write through the returned pointer,
 * unlock. The tables, the two shared ids and the frame flag live in one function-local static, and
 * an id without an entry yields -1, null or no action.
 */
#include "gfx/geometry_buffers.h"

#include "app/diagnostics.h"
#include "app/pool_list.h"
#include "gfx/counted_ref.h"
#include "gfx/device.h"
#include "gfx/display_device.h"

namespace qvn::gfx::buffers {
namespace {

// One slot of a table. The pointer stands for the reference the table owns. write_offset is the
// byte where the next append begins and stays between 0 and capacity.
template <typename Buffer>
struct BufferEntry {
    Buffer* buffer = nullptr;
    uint32_t capacity = 0;
    uint32_t write_offset = 0;
};

struct BufferTables {
    PoolList<BufferEntry<VertexBuffer>> vertex{1};
    PoolList<BufferEntry<IndexBuffer>> index{1};
    int dynamic_vertex = -1;
    int dynamic_index = -1;
    // Set by BeginBufferFrame and cleared by the next append that restarts a buffer at offset 0.
    bool new_frame = false;
};

BufferTables& Tables() {
    static BufferTables tables;
    return tables;
}

// Puts a new buffer in its table, which holds the reference from then on: its id, or -1 when the
// table cannot grow (the holder then lets the buffer go).
template <typename Buffer>
int Keep(PoolList<BufferEntry<Buffer>>& table, CountedRef<Buffer>& buffer, uint32_t capacity) {
    const int id = table.Append({buffer.get(), capacity, 0});
    if (id >= 0) static_cast<void>(buffer.Detach());
    return id;
}

// Reserves bytes behind the last batch and locks just that range. With a capacity of 130000 and
// write_offset 129000, a request for 600 bytes gets offset 129000; another 600 would end at
// 130200, so it restarts at 0 with a discard.
template <typename Buffer>
int32_t Append(PoolList<BufferEntry<Buffer>>& table, int id, uint32_t bytes, uint8_t** data,
               bool report) {
    BufferEntry<Buffer>* entry = table.Get(id);
    if (!entry || !data) return -1;
    // A request larger than the whole buffer would not fit even after a discard, so it is refused
    // before any state changes.
    if (bytes > entry->capacity) {
        if (report)
            ErrorBox(
                "en VB dinamico no caben %i bytes. Probablemente el objeto tenga demasiados "
                "poligonos",
                static_cast<int>(bytes));
        return -1;
    }
    uint32_t flags = LOCK_NOOVERWRITE;
    BufferTables& t = Tables();
    if (t.new_frame || entry->write_offset + bytes > entry->capacity) {
        entry->write_offset = 0;
        t.new_frame = false;
        flags = LOCK_DISCARD;
    }
    // write_offset moves on only after a successful lock, so a failed one reserves nothing.
    if (entry->buffer->Lock(entry->write_offset, bytes, data, flags) != kOk) return -1;
    const int32_t offset = static_cast<int32_t>(entry->write_offset);
    entry->write_offset += bytes;
    return offset;
}

}  // namespace

int CreateDynamicBuffers() {
    BufferTables& t = Tables();
    Device* device = display::GetDevice();
    if (!device) return -1;
    // Until Keep detaches them, both references belong to these holders, so a failure to create
    // the index buffer also lets go of the vertex buffer already made.
    CountedRef<VertexBuffer> vertices;
    CountedRef<IndexBuffer> indices;
    if (device->CreateVertexBuffer(kDynamicVertexBytes, USAGE_WRITEONLY | USAGE_DYNAMIC, 0x152,
                                   POOL_DEFAULT, vertices.Out()) != kOk ||
        device->CreateIndexBuffer(kDynamicIndexBytes, USAGE_WRITEONLY | USAGE_DYNAMIC, FMT_INDEX16,
                                  POOL_DEFAULT, indices.Out()) != kOk)
        return -1;
    t.dynamic_vertex = Keep(t.vertex, vertices, kDynamicVertexBytes);
    t.dynamic_index = Keep(t.index, indices, kDynamicIndexBytes);
    return 0;
}

void ReleaseAllBuffers() {
    BufferTables& t = Tables();
    // Each entry's reference is released before the lists are replaced by empty ones; ids handed
    // out earlier are void afterwards.
    for (auto& entry : t.vertex) entry.buffer->Release();
    for (auto& entry : t.index) entry.buffer->Release();
    t.vertex = PoolList<BufferEntry<VertexBuffer>>(1);
    t.index = PoolList<BufferEntry<IndexBuffer>>(1);
    t.dynamic_vertex = t.dynamic_index = -1;
    t.new_frame = false;
}

int DynamicVertexBufferId() {
    return Tables().dynamic_vertex;
}
int DynamicIndexBufferId() {
    return Tables().dynamic_index;
}

void BeginBufferFrame() {
    Tables().new_frame = true;
}

int32_t AppendVertices(int id, uint32_t bytes, uint8_t** data) {
    return Append(Tables().vertex, id, bytes, data, true);
}
int32_t AppendIndices(int id, uint32_t bytes, uint8_t** data) {
    return Append(Tables().index, id, bytes, data, false);
}

int UnlockVertices(int id) {
    auto* entry = Tables().vertex.Get(id);
    return entry && entry->buffer->Unlock() == kOk ? 0 : -1;
}

int UnlockIndices(int id) {
    auto* entry = Tables().index.Get(id);
    return entry && entry->buffer->Unlock() == kOk ? 0 : -1;
}

int CreateStaticVertexBuffer(uint32_t length, uint32_t usage, uint32_t fvf, uint32_t pool) {
    Device* device = display::GetDevice();
    CountedRef<VertexBuffer> buffer;
    if (!device ||
        device->CreateVertexBuffer(length, usage | USAGE_WRITEONLY, fvf, pool, buffer.Out()) != kOk)
        return -1;
    return Keep(Tables().vertex, buffer, length);
}

int CreateStaticIndexBuffer(uint32_t length, uint32_t usage, uint32_t format, uint32_t pool) {
    Device* device = display::GetDevice();
    CountedRef<IndexBuffer> buffer;
    if (!device || device->CreateIndexBuffer(length, usage, format, pool, buffer.Out()) != kOk)
        return -1;
    return Keep(Tables().index, buffer, length);
}

// The pointer is borrowed: no reference is added here, so it is good only while the entry stays in
// the table.
VertexBuffer* GetVertexBuffer(int id) {
    auto* entry = Tables().vertex.Get(id);
    return entry ? entry->buffer : nullptr;
}

IndexBuffer* GetIndexBuffer(int id) {
    auto* entry = Tables().index.Get(id);
    return entry ? entry->buffer : nullptr;
}

void ReleaseVertexBuffer(int id) {
    BufferTables& t = Tables();
    if (auto* entry = t.vertex.Get(id)) {
        entry->buffer->Release();
        t.vertex.Remove(id);
        // Keeps DynamicVertexBufferId from reporting a slot whose buffer was released.
        if (id == t.dynamic_vertex) t.dynamic_vertex = -1;
    }
}

void ReleaseIndexBuffer(int id) {
    BufferTables& t = Tables();
    if (auto* entry = t.index.Get(id)) {
        entry->buffer->Release();
        t.index.Remove(id);
        if (id == t.dynamic_index) t.dynamic_index = -1;
    }
}

}  // namespace qvn::gfx::buffers
