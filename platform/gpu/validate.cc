/*
 * Checks descriptors and queue writes against the device limits and against what the layer
 * supports, before anything is handed to Vulkan. Each check returns an empty Result on success, or
 * a fail carrying one message that names the object through name() and quotes the offending value.
 * Checks run in a fixed order and return at the first problem, so only one problem is ever
 * reported. The functions share no state: limits, surface capabilities and the live sampler count
 * arrive as arguments, and the bind group and queue-write checks read size, usage and label from
 * the objects they are given.
 */
#include "platform/gpu/validate.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

namespace pendravel::platform::gpu::detail {

namespace {

// Gives the prefix of every message: the kind alone for an empty label, else the kind with the
// label quoted, e.g. "Texture 'Layer'".
std::string name(std::string_view kind, const std::string& label) {
  return label.empty() ? std::string(kind) : fmt::format("{} '{}'", kind, label);
}

// Describes a layout slot in mismatch messages. BindingType has three alternatives, so whatever is
// neither a buffer nor a sampler is a texture.
std::string_view binding_kind(const BindingType& type) {
  if (std::holds_alternative<BufferBindingLayout>(type)) return "a uniform buffer";
  if (std::holds_alternative<SamplerBindingLayout>(type)) return "a sampler";
  return "a texture";
}

}  // namespace

// Every TextureFormat in types.h is 4 bytes a texel (8-bit RGBA or BGRA, or 10+10+10+2 bits), so
// the format is not looked at.
uint32_t texel_size(TextureFormat) { return 4; }

namespace {

// Byte size of a vertex attribute, four bytes for each float32 component. The stride check in the
// render pipeline validation uses it.
uint64_t vertex_format_size(VertexFormat format) {
  switch (format) {
    case VertexFormat::Float32:
      return 4;
    case VertexFormat::Float32x2:
      return 8;
    case VertexFormat::Float32x3:
      return 12;
    case VertexFormat::Float32x4:
      return 16;
  }
  // Reached only for a value outside the enumerators; it gets the largest size.
  return 16;
}

}  // namespace

Result<void> validate(const TextureDescriptor& d, const Limits& limits) {
  std::string n = name("Texture", d.label);
  // Width and height are both checked against the 2D limit, because D2 is the only dimension. With
  // the default limits a width of 0 gives "width 0 is not in 1..=8192".
  auto side = [&](std::string_view what, uint32_t v) -> Result<void> {
    if (v < 1 || v > limits.max_texture_dimension_2d) {
      return fail(
          fmt::format("{}: {} {} is not in 1..={}", n, what, v, limits.max_texture_dimension_2d));
    }
    return {};
  };
  PENDRAVEL_TRY_VOID(side("width", d.size.width));
  PENDRAVEL_TRY_VOID(side("height", d.size.height));
  if (d.size.depth_or_array_layers != 1) {
    return fail(
        fmt::format("{}: {} array layers; only 1 is supported", n, d.size.depth_or_array_layers));
  }
  if (d.mip_level_count != 1) {
    return fail(fmt::format("{}: {} mip levels; only 1 is supported", n, d.mip_level_count));
  }
  if (d.sample_count != 1) {
    return fail(fmt::format("{}: sample count {}; only 1 is supported", n, d.sample_count));
  }
  if (!any(d.usage)) return fail(fmt::format("{}: no usage", n));
  // Every view format must equal the texture's own format, so a texture can be viewed only in that
  // format. An empty list passes.
  for (TextureFormat f : d.view_formats) {
    if (f != d.format) {
      return fail(fmt::format("{}: view format {} differs from the format {}", n, format_name(f),
                              format_name(d.format)));
    }
  }
  return {};
}

Result<void> validate_sampler_count(const SamplerDescriptor& d, uint32_t live, uint32_t max) {
  // Fails when creating one more sampler would go past max. With max 4000, live 3999 passes and
  // live 4000 fails.
  if (live >= max) {
    return fail(
        fmt::format("{}: {} samplers exist already, as many as the device allows at once "
                    "(maxSamplerAllocationCount {})",
                    name("Sampler", d.label), live, max));
  }
  return {};
}

Result<void> validate(const SamplerDescriptor& d) {
  std::string n = name("Sampler", d.label);
  // The comparisons are negated rather than inverted so that a NaN bound also fails, since any
  // comparison with NaN is false. For example, 0..32 passes, 2..1 fails, and -1..4 fails.
  if (!(d.lod_min_clamp >= 0.0f) || !(d.lod_max_clamp >= d.lod_min_clamp)) {
    return fail(fmt::format("{}: level-of-detail clamp {}..{} is not an ordered range from 0", n,
                            d.lod_min_clamp, d.lod_max_clamp));
  }
  if (d.anisotropy_clamp != 1) {
    return fail(fmt::format("{}: anisotropy {}; only 1 is supported", n, d.anisotropy_clamp));
  }
  return {};
}

Result<void> validate(const BufferDescriptor& d, const Limits& limits) {
  std::string n = name("Buffer", d.label);
  if (d.size == 0) return fail(fmt::format("{}: size 0", n));
  // Zero is rejected first, so the accepted range is 1 to max_buffer_size bytes.
  if (d.size > limits.max_buffer_size) {
    return fail(
        fmt::format("{}: size {} is above the limit {}", n, d.size, limits.max_buffer_size));
  }
  if (!any(d.usage)) return fail(fmt::format("{}: no usage", n));
  // Rejected whatever the rest of the descriptor says; a buffer with initial data comes from
  // BufferInitDescriptor instead.
  if (d.mapped_at_creation) {
    return fail(
        fmt::format("{}: mapping at creation is not supported; create it with contents", n));
  }
  return {};
}

Result<void> validate(const BindGroupLayoutDescriptor& d, const Limits& limits) {
  std::string n = name("Bind group layout", d.label);
  if (d.entries.size() > limits.max_bindings_per_bind_group) {
    return fail(fmt::format("{}: {} entries, above the limit {}", n, d.entries.size(),
                            limits.max_bindings_per_bind_group));
  }
  // A binding number seen a second time fails. The entries may come in any order.
  std::set<uint32_t> seen;
  for (const BindGroupLayoutEntry& e : d.entries) {
    if (!seen.insert(e.binding).second) {
      return fail(fmt::format("{}: binding {} appears twice", n, e.binding));
    }
    if (!any(e.visibility))
      return fail(fmt::format("{}: binding {} is visible to no stage", n, e.binding));
    // Only texture slots carry the multisampled flag; get_if gives null for buffer and sampler
    // slots, which then pass.
    if (auto* t = std::get_if<TextureBindingLayout>(&e.type); t && t->multisampled) {
      return fail(fmt::format("{}: binding {} is multisampled; not supported", n, e.binding));
    }
  }
  return {};
}

Result<void> validate(const BindGroupDescriptor& d) {
  std::string n = name("Bind group", d.label);
  if (!d.layout) return fail(fmt::format("{}: no layout", n));
  // The bind group is matched against the entries of the layout it names, not against a layout
  // given separately.
  const auto& entries = d.layout->entries();
  // Equal counts, together with the checks below (each binding is in the layout and none repeats),
  // make the entries match the layout's bindings one to one. So every layout slot is filled
  // exactly once.
  if (d.entries.size() != entries.size()) {
    return fail(
        fmt::format("{}: {} entries for a layout of {}", n, d.entries.size(), entries.size()));
  }
  std::set<uint32_t> seen;
  for (const BindGroupEntry& e : d.entries) {
    // A linear search. The layout entry it finds decides which kind of resource the binding may
    // take.
    auto layout_entry = std::find_if(entries.begin(), entries.end(),
                                     [&](const auto& l) { return l.binding == e.binding; });
    if (layout_entry == entries.end()) {
      return fail(fmt::format("{}: binding {} is not in the layout", n, e.binding));
    }
    if (!seen.insert(e.binding).second) {
      return fail(fmt::format("{}: binding {} appears twice", n, e.binding));
    }
    const BindingType& type = layout_entry->type;
    // Each resource kind must match its layout slot, must be present, and, for buffers and
    // textures, must carry the matching usage.
    if (auto* b = std::get_if<BufferBinding>(&e.resource)) {
      if (!std::holds_alternative<BufferBindingLayout>(type)) {
        return fail(
            fmt::format("{}: binding {} is {}, given a buffer", n, e.binding, binding_kind(type)));
      }
      if (!b->buffer) return fail(fmt::format("{}: binding {} has no buffer", n, e.binding));
      if (!any(b->buffer->usage() & BufferUsage::Uniform)) {
        return fail(fmt::format("{}: buffer '{}' at binding {} lacks the uniform usage", n,
                                b->buffer->label(), e.binding));
      }
      // Without an explicit size, the binding runs from the offset to the end of the buffer. For
      // example, a 256-byte buffer at offset 64 gives 192. std::min turns an offset past the end
      // into a size of 0 rather than letting the subtraction wrap; the size == 0 test below then
      // rejects it.
      uint64_t size = b->size.value_or(b->buffer->size() - std::min(b->offset, b->buffer->size()));
      if (b->offset + size > b->buffer->size() || size == 0) {
        return fail(fmt::format("{}: range {}+{} at binding {} is outside buffer '{}' of {} bytes",
                                n, b->offset, size, e.binding, b->buffer->label(),
                                b->buffer->size()));
      }
      const auto& bl = std::get<BufferBindingLayout>(type);
      // The minimum applies to the resolved size, so an implicit "to the end" range must also be
      // long enough.
      if (bl.min_binding_size && size < *bl.min_binding_size) {
        return fail(fmt::format("{}: {} bytes at binding {} are below the minimum {}", n, size,
                                e.binding, *bl.min_binding_size));
      }
    } else if (auto* s = std::get_if<std::shared_ptr<Sampler>>(&e.resource)) {
      if (!std::holds_alternative<SamplerBindingLayout>(type)) {
        return fail(
            fmt::format("{}: binding {} is {}, given a sampler", n, e.binding, binding_kind(type)));
      }
      if (!*s) return fail(fmt::format("{}: binding {} has no sampler", n, e.binding));
    } else {
      // The only alternative left after buffer and sampler is the texture view.
      const auto& v = std::get<std::shared_ptr<TextureView>>(e.resource);
      if (!std::holds_alternative<TextureBindingLayout>(type)) {
        return fail(fmt::format("{}: binding {} is {}, given a texture view", n, e.binding,
                                binding_kind(type)));
      }
      if (!v) return fail(fmt::format("{}: binding {} has no texture view", n, e.binding));
      // The usage is read from the texture behind the view, not from the view.
      if (!any(v->texture()->usage() & TextureUsage::TextureBinding)) {
        return fail(fmt::format("{}: texture '{}' at binding {} lacks the texture binding usage", n,
                                v->texture()->label(), e.binding));
      }
    }
  }
  return {};
}

Result<void> validate(const PipelineLayoutDescriptor& d, const Limits& limits) {
  std::string n = name("Pipeline layout", d.label);
  // The count is checked before any element. The index in the message below is the group number,
  // i.e. the position in the list.
  if (d.bind_group_layouts.size() > limits.max_bind_groups) {
    return fail(fmt::format("{}: {} bind groups, above the limit {}", n,
                            d.bind_group_layouts.size(), limits.max_bind_groups));
  }
  for (size_t i = 0; i < d.bind_group_layouts.size(); ++i) {
    if (!d.bind_group_layouts[i]) return fail(fmt::format("{}: group {} has no layout", n, i));
  }
  return {};
}

Result<void> validate(const RenderPipelineDescriptor& d, const Limits& limits) {
  std::string n = name("Render pipeline", d.label);
  if (!d.layout) return fail(fmt::format("{}: no layout", n));
  if (!d.vertex.module) return fail(fmt::format("{}: no vertex shader module", n));
  if (d.vertex.buffers.size() > limits.max_vertex_buffers) {
    return fail(fmt::format("{}: {} vertex buffers, above the limit {}", n, d.vertex.buffers.size(),
                            limits.max_vertex_buffers));
  }
  // One set spans all the vertex buffers, so a shader location used in two different buffers is
  // also a duplicate.
  std::set<uint32_t> locations;
  for (size_t i = 0; i < d.vertex.buffers.size(); ++i) {
    const VertexBufferLayout& b = d.vertex.buffers[i];
    if (b.array_stride > limits.max_vertex_buffer_array_stride) {
      return fail(fmt::format("{}: vertex buffer {} stride {} is above the limit {}", n, i,
                              b.array_stride, limits.max_vertex_buffer_array_stride));
    }
    for (const VertexAttribute& a : b.attributes) {
      if (a.shader_location >= limits.max_vertex_attributes) {
        return fail(fmt::format("{}: attribute location {} is not below {}", n, a.shader_location,
                                limits.max_vertex_attributes));
      }
      if (!locations.insert(a.shader_location).second) {
        return fail(fmt::format("{}: attribute location {} appears twice", n, a.shader_location));
      }
      uint64_t size = vertex_format_size(a.format);
      // The attribute must lie wholly within one stride. For example, a Float32x3 at offset 4 ends
      // at byte 16, so a stride of 12 fails and a stride of 16 passes.
      if (a.offset + size > b.array_stride) {
        return fail(
            fmt::format("{}: attribute at location {} ends at byte {}, beyond the stride {}", n,
                        a.shader_location, a.offset + size, b.array_stride));
      }
    }
  }
  // A strip index format is accepted only with the strip topology. Its absence is accepted with
  // either topology.
  if (d.primitive.strip_index_format && d.primitive.topology != PrimitiveTopology::TriangleStrip) {
    return fail(fmt::format("{}: a strip index format for a list topology", n));
  }
  if (d.primitive.unclipped_depth || d.primitive.conservative) {
    return fail(
        fmt::format("{}: unclipped depth and conservative rasterisation are not supported", n));
  }
  // Any count other than 1 fails, as does alpha to coverage at count 1; the message reports the
  // count either way.
  if (d.multisample.count != 1 || d.multisample.alpha_to_coverage_enabled) {
    return fail(fmt::format("{}: sample count {}; only 1 without alpha to coverage is supported", n,
                            d.multisample.count));
  }
  // A fragment stage is required, with a module and exactly one colour target. Its targets'
  // formats and blends are not checked here.
  if (!d.fragment) return fail(fmt::format("{}: no fragment stage", n));
  if (!d.fragment->module) return fail(fmt::format("{}: no fragment shader module", n));
  if (d.fragment->targets.size() != 1) {
    return fail(fmt::format("{}: {} colour targets; exactly 1 is supported", n,
                            d.fragment->targets.size()));
  }
  return {};
}

Result<void> validate(const SurfaceConfiguration& c, const SurfaceCapabilities& caps) {
  auto listed = [](const auto& list, auto v) {
    return std::find(list.begin(), list.end(), v) != list.end();
  };
  // The usage must equal RenderAttachment exactly; adding any other flag, such as CopySrc, fails.
  if (c.usage != TextureUsage::RenderAttachment) {
    return fail("Surface configuration: only the render attachment usage is supported");
  }
  if (!listed(caps.formats, c.format)) {
    return fail(fmt::format("Surface configuration: format {} is not offered by the surface",
                            format_name(c.format)));
  }
  if (!listed(caps.present_modes, c.present_mode)) {
    // Present and alpha modes are printed as their enum number; for example, Mailbox shows as 1.
    return fail(fmt::format("Surface configuration: present mode {} is not offered",
                            static_cast<int>(c.present_mode)));
  }
  if (!listed(caps.alpha_modes, c.alpha_mode)) {
    return fail(fmt::format("Surface configuration: alpha mode {} is not offered",
                            static_cast<int>(c.alpha_mode)));
  }
  // The size is checked after the capability lists, so a configuration that fails both reports the
  // format or mode first.
  if (c.width == 0 || c.height == 0) {
    return fail(fmt::format("Surface configuration: size {}x{} is empty", c.width, c.height));
  }
  for (TextureFormat f : c.view_formats) {
    if (f != c.format) {
      return fail(fmt::format("Surface configuration: view format {} differs from the format {}",
                              format_name(f), format_name(c.format)));
    }
  }
  return {};
}

Result<void> validate_write_buffer(const Buffer& buffer, uint64_t offset, uint64_t size) {
  std::string n = name("Buffer", buffer.label());
  if (!any(buffer.usage() & BufferUsage::CopyDst)) {
    return fail(fmt::format("{}: written through the queue without the copy destination usage", n));
  }
  // Offset and size must both be multiples of 4. For example, 8 bytes at offset 6 fails. A size of
  // 0 passes these checks.
  if (offset % 4 != 0 || size % 4 != 0) {
    return fail(
        fmt::format("{}: write of {} bytes at offset {} is not 4-byte aligned", n, size, offset));
  }
  // Compares the size with the room left after the offset, instead of adding the two, so a huge
  // offset cannot wrap around. For example, on a 64-byte buffer, 16 bytes at 48 pass and 20 at 48
  // fail.
  if (offset > buffer.size() || size > buffer.size() - offset) {
    return fail(fmt::format("{}: write of {} bytes at offset {} overruns its {} bytes", n, size,
                            offset, buffer.size()));
  }
  return {};
}

Result<void> validate_write_texture(const ImageCopyTexture& dst, uint64_t data_size,
                                    const ImageDataLayout& layout, Extent3d size) {
  if (!dst.texture) return fail("Texture write without a texture");
  const Texture& t = *dst.texture;
  std::string n = name("Texture", t.label());
  if (!any(t.usage() & TextureUsage::CopyDst)) {
    return fail(fmt::format("{}: written through the queue without the copy destination usage", n));
  }
  // Only the first layer at mip 0 can be written, since textures here have a single layer and a
  // single mip level.
  if (dst.mip_level != 0 || dst.origin.z != 0 || size.depth_or_array_layers != 1) {
    return fail(fmt::format("{}: only mip level 0 and one layer can be written", n));
  }
  // Widened to 64 bits so that origin plus extent cannot wrap in 32 bits.
  if (uint64_t{dst.origin.x} + size.width > t.width() ||
      uint64_t{dst.origin.y} + size.height > t.height()) {
    return fail(fmt::format("{}: write of {}x{} at ({}, {}) overruns its {}x{}", n, size.width,
                            size.height, dst.origin.x, dst.origin.y, t.width(), t.height()));
  }
  uint64_t row = uint64_t{size.width} * texel_size(t.format());
  // Without bytes_per_row, the stride is taken as the tight row size; the check below allows that
  // only for a single row.
  uint64_t bytes_per_row = layout.bytes_per_row.value_or(static_cast<uint32_t>(row));
  if (size.height > 1 && !layout.bytes_per_row) {
    return fail(
        fmt::format("{}: bytes per row are required for a write of {} rows", n, size.height));
  }
  if (bytes_per_row < row) {
    return fail(
        fmt::format("{}: {} bytes per row are fewer than the {} of a row", n, bytes_per_row, row));
  }
  // Rows may be padded, but only by whole texels.
  if (bytes_per_row % texel_size(t.format()) != 0) {
    return fail(
        fmt::format("{}: {} bytes per row is not a multiple of the texel size", n, bytes_per_row));
  }
  // rows_per_image is only checked when given, and only a value that is too small fails.
  if (layout.rows_per_image && *layout.rows_per_image < size.height) {
    return fail(fmt::format("{}: {} rows per image are fewer than the height {}", n,
                            *layout.rows_per_image, size.height));
  }
  // The last row needs only its own bytes, not a full stride. For example, width 100 gives a row
  // of 400 bytes; with height 3, 512 bytes per row and offset 0, the write needs 512*2+400 = 1424
  // bytes. A height of 0 needs nothing.
  uint64_t needed = size.height == 0 ? 0 : layout.offset + bytes_per_row * (size.height - 1) + row;
  if (needed > data_size) {
    return fail(fmt::format("{}: write of {}x{} needs {} bytes, given {}", n, size.width,
                            size.height, needed, data_size));
  }
  return {};
}

}  // namespace pendravel::platform::gpu::detail
