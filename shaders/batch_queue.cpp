// The batch queue and the drawing of batch runs.
//
// Sections: buckets · drawing a run (static, sprite list, dynamic) · flushing.
#include "shaders/batch_queue.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "app/slot_generations.h"
#include "gfx/device.h"
#include "gfx/display_device.h"
#include "gfx/geometry_buffers.h"
#include "gfx/matrix_math.h"
#include "shaders/geometry_generator.h"
#include "shaders/shader_manager.h"

namespace qvn::shaders {

using namespace gfx;

namespace {

// ---- Buckets ---------------------------------------------------------------------------------

struct Queue {
    // Borrowed pointers, one list per priority. SubmitBatch fills them, and FlushBatches empties
    // them without giving up their storage.
    std::array<std::vector<RenderBatch*>, kPriorityBuckets> buckets;
    std::function<void(const DrawRecord&)> observer;
    // Scratch space for DrawSpriteList, cleared and refilled for each chunk of sprites.
    std::vector<DrawVertex> sprite_vertices;
    // Filled on the first sprite list draw and then reused, since each chunk uses the same corner
    // pattern.
    std::vector<uint16_t> sprite_indices;
};

// The queue is built on the first call, so it can be used whatever order the program's globals are
// initialised in.
Queue& Q() {
    static Queue queue;
    return queue;
}

void Record(int shader, int pass, int batches, uint32_t triangles, bool from_static) {
    if (Q().observer) Q().observer({shader, pass, batches, triangles, from_static});
}

// ---- Small vector maths ----------------------------------------------------------------------

struct V3 {
    float x, y, z;
};
V3 Sub(V3 a, V3 b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
V3 Cross(V3 a, V3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
// A zero vector comes back unchanged instead of being divided by zero.
V3 Normalise(V3 v) {
    const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return length > 0.0f ? V3{v.x / length, v.y / length, v.z / length} : v;
}
// Points are row vectors here: the translation sits in row 3 of the matrix and is added last.
V3 TransformPoint(const Matrix& m, V3 p) {
    return {p.x * m.m[0][0] + p.y * m.m[1][0] + p.z * m.m[2][0] + m.m[3][0],
            p.x * m.m[0][1] + p.y * m.m[1][1] + p.z * m.m[2][1] + m.m[3][1],
            p.x * m.m[0][2] + p.y * m.m[1][2] + p.z * m.m[2][2] + m.m[3][2]};
}
// Leaves out the translation, as suits a direction. The result is not renormalised, so a scaling
// matrix also changes a normal's length.
V3 TransformVector(const Matrix& m, V3 v) {
    return {v.x * m.m[0][0] + v.y * m.m[1][0] + v.z * m.m[2][0],
            v.x * m.m[0][1] + v.y * m.m[1][1] + v.z * m.m[2][1],
            v.x * m.m[0][2] + v.y * m.m[1][2] + v.z * m.m[2][2]};
}
Matrix Scaling(float s) {
    Matrix m = Matrix::Identity();
    m.m[0][0] = m.m[1][1] = m.m[2][2] = s;
    return m;
}
// The inverse of a matrix's 3x3 part, applied to a vector: brings world directions into object
// space.
V3 InverseRotate(const Matrix& m, V3 v) {
    const float a = m.m[0][0], b = m.m[0][1], c = m.m[0][2], d = m.m[1][0], e = m.m[1][1],
                f = m.m[1][2];
    const float g = m.m[2][0], h = m.m[2][1], i = m.m[2][2];
    const float det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
    // A flattened matrix has no inverse. The vector is returned as it came, which avoids dividing
    // by zero below.
    if (det == 0.0f) return v;
    // Row vector v times the inverse of the 3x3 part.
    const float inv[3][3] = {{(e * i - f * h) / det, (c * h - b * i) / det, (b * f - c * e) / det},
                             {(f * g - d * i) / det, (a * i - c * g) / det, (c * d - a * f) / det},
                             {(d * h - e * g) / det, (b * g - a * h) / det, (a * e - b * d) / det}};
    return {v.x * inv[0][0] + v.y * inv[1][0] + v.z * inv[2][0],
            v.x * inv[0][1] + v.y * inv[1][1] + v.z * inv[2][1],
            v.x * inv[0][2] + v.y * inv[1][2] + v.z * inv[2][2]};
}

// ---- Drawing a run ---------------------------------------------------------------------------

void SetWorld(Device& device, const Matrix& world) {
    device.SetTransform(TS_WORLD, &world);
}

// The orientation an AUTOSPRITE batch faces: its first triangle's frame turned with the camera.
void OrientAutoSprite(RenderBatch& batch) {
    // A batch without a whole triangle has no corners to read.
    if (batch.triangle_count == 0 || batch.vertex_count < 3 || !batch.vertices || !batch.indices)
        return;
    const DrawVertex* v = batch.vertices;
    const uint16_t* i = batch.indices;
    // A corner number past the batch's vertices would read outside the array, so the batch keeps
    // the world matrix it had.
    if (i[0] >= batch.vertex_count || i[1] >= batch.vertex_count || i[2] >= batch.vertex_count)
        return;
    const V3 c0{v[i[0]].x, v[i[0]].y, v[i[0]].z}, c1{v[i[1]].x, v[i[1]].y, v[i[1]].z},
        c2{v[i[2]].x, v[i[2]].y, v[i[2]].z};
    // The edges from the first corner to the third and to the second become the sprite's x and y
    // axes. With corners (0,0,0), (0,1,0), (1,0,0) in index order, a is (1,0,0), b is (0,1,0) and
    // c is (0,0,-1).
    const V3 a = Normalise(Sub(c2, c0)), b = Normalise(Sub(c1, c0)), c = Normalise(Cross(b, a));
    Matrix frame = {{{a.x, a.y, a.z, 0}, {b.x, b.y, b.z, 0}, {c.x, c.y, c.z, 0}, {0, 0, 0, 1}}};
    Matrix camera = CurrentCameraOrientation();
    // Only the camera's turn is wanted. Its translation would otherwise mix into the product; the
    // batch's own position is written in afterwards.
    camera.m[3][0] = camera.m[3][1] = camera.m[3][2] = 0.0f;
    // This overwrites the caller's batch, and the draw functions then read the new matrix from it.
    batch.world = Multiply(frame, camera);
    batch.world.m[3][0] = batch.position[0];
    batch.world.m[3][1] = batch.position[1];
    batch.world.m[3][2] = batch.position[2];
}

void DrawStatic(Device& device, const Shader& shader, int shader_index, int pass,
                const RenderBatch& batch, float time) {
    display::SetRenderState(RS_SOFTWAREVERTEXPROCESSING, 1);
    // The second argument is added to each index, so the batch's indices can count from its own
    // first vertex wherever it lies in the shared buffer.
    device.SetIndices(buffers::GetIndexBuffer(batch.index_buffer), batch.first_vertex);
    device.SetStreamSource(0, buffers::GetVertexBuffer(batch.vertex_buffer), sizeof(DrawVertex));
    Matrix world = batch.world;
    // The wave alters only the matrix, so the stored vertices can stay as they are. The scale is
    // the left factor, which makes the batch grow about its own origin and not the world's.
    if (shader.passes[static_cast<size_t>(pass)].flags & kPassMatrixScaleWave)
        world = Multiply(
            Scaling(EvaluateWave(shader.passes[static_cast<size_t>(pass)].scale_wave, time)),
            batch.world);
    SetWorld(device, world);
    device.SetVertexShader(kDrawVertexFvf);
    device.DrawIndexedPrimitive(PT_TRIANGLELIST, 0, batch.vertex_count, batch.first_index,
                                batch.triangle_count);
    AddPolygons(batch.triangle_count);
    Record(shader_index, pass, 1, batch.triangle_count, true);
}

// Turns each vertex of a batch into a square facing the camera, built on the CPU in chunks of up
// to 256 squares (1024 vertices).
void DrawSpriteList(Device& device, const Shader& shader, int shader_index, int pass,
                    RenderBatch* const* batches, int count) {
    Queue& q = Q();
    constexpr uint32_t kSpriteVertices = 1024;
    if (q.sprite_indices.empty()) {
        // Corners 0 1 2 and 1 2 3 make the two triangles of a square, so square 1 uses 4 5 6 and 5
        // 6 7. The highest index is 255 * 4 + 3 = 1023.
        for (uint16_t quad = 0; quad < kSpriteVertices / 4; ++quad)
            for (int corner : {0, 1, 2, 1, 2, 3})
                q.sprite_indices.push_back(static_cast<uint16_t>(quad * 4 + corner));
    }
    // The two triangles of a square wind in opposite directions, so with culling on one of them
    // would vanish.
    display::SetRenderState(RS_CULLMODE, CULL_NONE);
    device.SetVertexShader(kDrawVertexFvf);
    const Matrix& camera = CurrentCameraOrientation();
    // The shader's value is the full edge length: 4 gives a half of 2, and the corners lie 2
    // either side of the centre.
    const float half = shader.sprite_list_value * 0.5f;
    for (int b = 0; b < count; ++b) {
        const RenderBatch& batch = *batches[b];
        if (!batch.vertices) continue;
        // The device applies the batch's world matrix later, so the camera axes are first taken
        // through its inverse. The two cancel: a world scale of 2 halves the axis here and doubles
        // it again when drawn, so sprites keep their size and face the camera.
        V3 right = InverseRotate(batch.world, {camera.m[0][0], camera.m[0][1], camera.m[0][2]});
        V3 up = InverseRotate(batch.world, {camera.m[1][0], camera.m[1][1], camera.m[1][2]});
        right = {right.x * half, right.y * half, right.z * half};
        up = {up.x * half, up.y * half, up.z * half};
        SetWorld(device, batch.world);
        // A batch of 600 vertices is drawn as chunks of 256, 256 and 88 sprites.
        for (uint32_t start = 0; start < batch.vertex_count; start += kSpriteVertices / 4) {
            const uint32_t quads = std::min(kSpriteVertices / 4, batch.vertex_count - start);
            q.sprite_vertices.clear();
            for (uint32_t i = 0; i < quads; ++i) {
                const DrawVertex& p = batch.vertices[start + i];
                const float corners[4][2] = {{-1, 1}, {1, 1}, {-1, -1}, {1, -1}};
                const float uv[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
                for (int c = 0; c < 4; ++c) {
                    // Starting from a copy keeps the vertex's normal and colour; only position and
                    // texture coordinates differ between the corners.
                    DrawVertex corner = p;
                    corner.x = p.x + corners[c][0] * right.x + corners[c][1] * up.x;
                    corner.y = p.y + corners[c][0] * right.y + corners[c][1] * up.y;
                    corner.z = p.z + corners[c][0] * right.z + corners[c][1] * up.z;
                    corner.u = uv[c][0];
                    corner.v = uv[c][1];
                    q.sprite_vertices.push_back(corner);
                }
            }
            device.DrawIndexedPrimitiveUP(PT_TRIANGLELIST, 0, quads * 4, quads * 2,
                                          q.sprite_indices.data(), FMT_INDEX16,
                                          q.sprite_vertices.data(), sizeof(DrawVertex));
            AddPolygons(quads * 2);
            // One record per chunk, so a large batch is reported several times, each time as one
            // batch.
            Record(shader_index, pass, 1, quads * 2, false);
        }
    }
}

// Writes exactly one of three forms: the generator's output if the shader has one, else the pass's
// scale wave, else the plain transform. A generator therefore hides the other two.
void FillVertices(const Shader& shader, const ShaderPass& pass, const RenderBatch& batch,
                  DrawVertex* out, float time) {
    const DrawVertex* in = batch.vertices;
    if (shader.generator) {
        shader.generator->Generate(out, in, batch.vertex_count, batch.indices,
                                   batch.triangle_count * 3, &batch.world, time);
        return;
    }
    if (pass.flags & kPassScaleWave) {
        const float value = EvaluateWave(pass.scale_wave, time);
        for (uint32_t i = 0; i < batch.vertex_count; ++i) {
            out[i] = in[i];
            // Pushes the vertex along its normal by the wave's value: 0.5 with normal (0,1,0)
            // raises y by 0.5.
            out[i].x += value * in[i].nx;
            out[i].y += value * in[i].ny;
            out[i].z += value * in[i].nz;
        }
        return;
    }
    const float t = time;
    for (uint32_t i = 0; i < batch.vertex_count; ++i) {
        // The transform is done here because batches with different world matrices may share one
        // draw, which has a single device matrix.
        const V3 p = TransformPoint(batch.world, {in[i].x, in[i].y, in[i].z});
        V3 n = {in[i].nx, in[i].ny, in[i].nz};
        uint32_t color = in[i].color;
        if (shader.distort_normal) {
            const float fi = static_cast<float>(i);
            // The sideways parts stay within 0.5 against a y of 5, so the normal wobbles at most
            // about 8 degrees off the object's y axis. The vertex number shifts the phase, so
            // neighbours differ.
            n = Normalise({0.5f * std::cos(4 * t + 3 * fi) * std::sin(2 * t + 5 * fi), 5.0f,
                           0.5f * std::sin(2 * t + fi) * std::cos(2 * t + 7 * fi)});
            color = 0xFFFFFFFF;
        }
        n = TransformVector(batch.world, n);
        out[i] = {p.x, p.y, p.z, n.x, n.y, n.z, color, in[i].u, in[i].v};
    }
}

// Copies a whole run into the shared dynamic buffers and draws it with one call. The two totals
// must be the sums over these batches, since they size the space that the loops fill.
void DrawDynamic(Device& device, const Shader& shader, int shader_index, int pass_index,
                 RenderBatch* const* batches, int count, uint32_t vertices, uint32_t triangles,
                 float time) {
    const ShaderPass& pass = shader.passes[static_cast<size_t>(pass_index)];
    const int vb = buffers::DynamicVertexBufferId(), ib = buffers::DynamicIndexBufferId();
    uint8_t* vertex_data = nullptr;
    const int32_t vertex_offset =
        buffers::AppendVertices(vb, vertices * sizeof(DrawVertex), &vertex_data);
    // A negative offset means no space was obtained, and the run is left out for this pass.
    if (vertex_offset < 0) return;
    auto* out = reinterpret_cast<DrawVertex*>(vertex_data);
    for (int b = 0; b < count; ++b) {
        if (batches[b]->vertices) FillVertices(shader, pass, *batches[b], out, time);
        // Moves on even when a batch had no vertices to copy, to stay in step with the base count
        // used for the indices.
        out += batches[b]->vertex_count;
    }
    buffers::UnlockVertices(vb);
    uint8_t* index_data = nullptr;
    const int32_t index_offset =
        buffers::AppendIndices(ib, triangles * 3 * sizeof(uint16_t), &index_data);
    if (index_offset < 0) return;
    auto* indices = reinterpret_cast<uint16_t*>(index_data);
    uint32_t base = 0;
    for (int b = 0; b < count; ++b) {
        const RenderBatch& batch = *batches[b];
        // Each batch's indices count from its own first vertex, so the vertices of the batches
        // before it are added. After a batch of 4 vertices, index 2 becomes 6. DrawRun's limit
        // keeps merged runs within 16 bits.
        for (uint32_t i = 0; i < batch.triangle_count * 3; ++i)
            *indices++ = static_cast<uint16_t>((batch.indices ? batch.indices[i] : 0) + base);
        base += batch.vertex_count;
    }
    buffers::UnlockIndices(ib);
    device.SetStreamSource(0, buffers::GetVertexBuffer(vb), sizeof(DrawVertex));
    // The offset comes back in bytes and is turned into a vertex number, which the device adds to
    // each index.
    device.SetIndices(buffers::GetIndexBuffer(ib),
                      static_cast<uint32_t>(vertex_offset) / sizeof(DrawVertex));
    SetWorld(device, (pass.flags & kPassMatrixScaleWave)
                         ? Scaling(EvaluateWave(pass.scale_wave, time))
                         : Matrix::Identity());
    device.SetVertexShader(kDrawVertexFvf);
    // The index offset is in bytes too, at two per index: byte 600 is index 300.
    device.DrawIndexedPrimitive(PT_TRIANGLELIST, 0, vertices,
                                static_cast<uint32_t>(index_offset) / 2, triangles);
    AddPolygons(triangles);
    Record(shader_index, pass_index, count, triangles, false);
}

void DrawPiece(ShaderManager& manager, int shader_index, RenderBatch* const* batches, int count,
               float time) {
    Shader* shader = manager.GetShader(shader_index);
    Device* device = display::GetDevice();
    if (!shader || !device || count == 0) return;
    if (shader->flags & kShaderVoxelize) return;  // the scene renderer draws these its own way
    uint32_t vertices = 0, triangles = 0;
    for (int b = 0; b < count; ++b) {
        vertices += batches[b]->vertex_count;
        triangles += batches[b]->triangle_count;
    }
    // Done once before the passes, so that all of them see the same orientation.
    if (shader->sprite_mode == kSpriteAuto) OrientAutoSprite(*batches[0]);
    SetWorld(*device, Matrix::Identity());
    for (int pass = 0; pass < static_cast<int>(shader->passes.size()); ++pass) {
        // The pass state has to be set before the draw functions run, because they change some of
        // it, such as the cull mode for sprite lists.
        manager.ApplyPass(*shader, pass, time);
        const ShaderPass& p = shader->passes[static_cast<size_t>(pass)];
        const RenderBatch& first = *batches[0];
        // The stored buffers serve only a lone batch whose vertices need no work on the CPU. This
        // is decided per pass, so one shader may draw one pass from static buffers and another
        // through the dynamic ones.
        const bool static_path = count == 1 && first.vertex_buffer >= 0 &&
                                 first.index_buffer >= 0 &&
                                 !(shader->flags & kShaderSpecialGeometry) && !shader->generator &&
                                 !(p.flags & kPassScaleWave);
        if (static_path)
            DrawStatic(*device, *shader, shader_index, pass, first, time);
        else if (shader->sprite_mode == kSpriteList)
            DrawSpriteList(*device, *shader, shader_index, pass, batches, count);
        else
            DrawDynamic(*device, *shader, shader_index, pass, batches, count, vertices, triangles,
                        time);
    }
}

// Splits a run so that no draw exceeds the shared buffers' 65 000 vertices or indices.
void DrawRun(ShaderManager& manager, int shader_index, RenderBatch* const* batches, int count,
             float time) {
    int start = 0;
    uint32_t vertices = 0, indices = 0;
    for (int b = 0; b < count; ++b) {
        const uint32_t v = batches[b]->vertex_count, i = batches[b]->triangle_count * 3;
        // With a limit of 65 000, batches of 40 000, 20 000 and 10 000 vertices become a piece of
        // two and a piece of one. Testing b > start keeps a piece from being empty, so a batch
        // that reaches the limit alone is still drawn, by itself.
        if (b > start && (vertices + v >= buffers::kMaxBatchVertices ||
                          indices + i >= buffers::kMaxBatchIndices)) {
            DrawPiece(manager, shader_index, batches + start, b - start, time);
            start = b;
            vertices = indices = 0;
        }
        vertices += v;
        indices += i;
    }
    // Draws what is left since the last split, or the whole run if there was none.
    DrawPiece(manager, shader_index, batches + start, count - start, time);
}

}  // namespace

// ---- Flushing --------------------------------------------------------------------------------

void SubmitBatch(RenderBatch* batch) {
    ShaderManager* manager = CurrentShaderManager();
    // Without a shader manager the batch is dropped, not kept for later.
    if (!batch || !manager) return;
    const Shader* shader = manager->GetShader(batch->shader);
    // Only the bucket choice uses the fallback. The batch keeps its own shader number, and
    // FlushBatches makes the same substitution when drawing.
    if (!shader) shader = manager->GetShader(manager->FallbackShader());
    // Out-of-range priorities go to the nearest end: 20 lands in bucket 15 and -1 in bucket 0.
    const int priority = shader ? std::clamp(shader->priority, 0, kPriorityBuckets - 1) : PR_OPAQUE;
    // The bucket is fixed now, but distance and geometry are read at the flush, so changes made to
    // the batch before then still count.
    Q().buckets[static_cast<size_t>(priority)].push_back(batch);
}

void FlushBatches(float time) {
    ShaderManager* manager = CurrentShaderManager();
    Queue& q = Q();
    for (int b = 0; b < kPriorityBuckets; ++b) {
        std::vector<RenderBatch*>& bucket = q.buckets[static_cast<size_t>(b)];
        if (bucket.empty()) continue;
        // Drawing near surfaces first lets the depth test reject hidden pixels, while blended
        // surfaces must go over what lies behind them.
        const bool near_first = b == PR_OPAQUE;
        // Sorting by shader first puts equal shaders side by side, which the run search below
        // relies on. Being stable, it keeps batches at equal distance in submission order.
        std::stable_sort(bucket.begin(), bucket.end(),
                         [near_first](const RenderBatch* x, const RenderBatch* y) {
                             // By slot, so that checked builds draw in the same order.
                             if (x->shader != y->shader)
                                 return HandleSlot(x->shader) < HandleSlot(y->shader);
                             return near_first ? x->sort_distance < y->sort_distance
                                               : x->sort_distance > y->sort_distance;
                         });
        if (manager) {
            size_t i = 0;
            while (i < bucket.size()) {
                int shader_index = bucket[i]->shader;
                if (!manager->GetShader(shader_index)) shader_index = manager->FallbackShader();
                const Shader* shader = manager->GetShader(shader_index);
                // Without the special geometry flag a run is a single batch, which is what lets
                // DrawPiece use static buffers.
                size_t end = i + 1;
                if (shader && (shader->flags & kShaderSpecialGeometry))
                    while (end < bucket.size() && bucket[end]->shader == bucket[i]->shader) ++end;
                if (shader)
                    DrawRun(*manager, shader_index, bucket.data() + i, static_cast<int>(end - i),
                            time);
                i = end;
            }
        }
        // Runs even when there is no manager to draw with, so no pointer outlives the flush its
        // batch was promised to.
        bucket.clear();
    }
}

int QueuedBatchCount() {
    int count = 0;
    for (const auto& bucket : Q().buckets) count += static_cast<int>(bucket.size());
    return count;
}

// Replaces any earlier observer; an empty function turns the reports off.
void SetDrawObserver(std::function<void(const DrawRecord&)> observer) {
    Q().observer = std::move(observer);
}

}  // namespace qvn::shaders
