#pragma once

// Modes, flags, limits and descriptors of the GPU layer. Descriptors are plain structs whose
// defaults are WebGPU's: fill in what differs and hand them to the device
// (`SamplerDescriptor desc; desc.mag_filter = FilterMode::Linear; device->create_sampler(desc)`).
// Every descriptor is checked in one place (validate.cc) before Vulkan sees it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace pendravel::platform::gpu {

class Buffer;
class BindGroupLayout;
class PipelineLayout;
class RenderPipeline;
class Sampler;
class ShaderModule;
class Surface;
class Texture;
class TextureView;

// Bit-flag enums: `TextureUsage::CopyDst | TextureUsage::TextureBinding`.
#define PENDRAVEL_GPU_FLAGS(Type)                                                  \
  constexpr Type operator|(Type a, Type b) {                                       \
    return static_cast<Type>(static_cast<uint32_t>(a) | static_cast<uint32_t>(b)); \
  }                                                                                \
  constexpr Type operator&(Type a, Type b) {                                       \
    return static_cast<Type>(static_cast<uint32_t>(a) & static_cast<uint32_t>(b)); \
  }                                                                                \
  constexpr bool any(Type a) { return static_cast<uint32_t>(a) != 0; }

// The layer's short name, as start-up timings call it ("gpu init").
inline constexpr std::string_view kShortName = "gpu";

enum class Backend { Vulkan };
enum class DeviceType { Other, IntegratedGpu, DiscreteGpu, VirtualGpu, Cpu };
enum class PowerPreference { None, LowPower, HighPerformance };

// Debug forms: "Vulkan"; "Other", "IntegratedGpu", "DiscreteGpu", "VirtualGpu", "Cpu".
std::string_view debug_text(Backend backend);
std::string_view debug_text(DeviceType type);

enum class InstanceFlags : uint32_t {
  None = 0,
  // Object labels become Vulkan debug names (VK_EXT_debug_utils) where the driver offers them.
  Debug = 1,
  // Loads the Khronos validation layer when it is installed; its messages go to the message
  // handler (set_message_handler).
  Validation = 2,
};
PENDRAVEL_GPU_FLAGS(InstanceFlags)

struct InstanceDescriptor {
  // Vulkan is the only back end on this platform. The default flags follow the build: a release
  // build gives the driver no debug names; a debug build names every object after its label.
#ifdef NDEBUG
  InstanceFlags flags = InstanceFlags::None;
#else
  InstanceFlags flags = InstanceFlags::Debug;
#endif
};

struct RequestAdapterOptions {
  PowerPreference power_preference = PowerPreference::None;
  // Only a software (CPU) adapter qualifies.
  bool force_fallback_adapter = false;
  // When set, only an adapter that can present to this surface qualifies.
  std::shared_ptr<Surface> compatible_surface;
};

struct AdapterInfo {
  std::string name;
  Backend backend = Backend::Vulkan;
  DeviceType device_type = DeviceType::Other;
  std::string driver;  // driver name and version, e.g. "llvmpipe (Mesa 22.3.6)"
};

// WebGPU's default limits; a device is created with these unless told otherwise and refuses to
// be created on an adapter that cannot offer them.
struct Limits {
  uint32_t max_texture_dimension_1d = 8192;
  uint32_t max_texture_dimension_2d = 8192;
  uint32_t max_texture_dimension_3d = 2048;
  uint32_t max_texture_array_layers = 256;
  uint32_t max_bind_groups = 4;
  uint32_t max_bindings_per_bind_group = 1000;
  uint32_t max_dynamic_uniform_buffers_per_pipeline_layout = 8;
  uint32_t max_sampled_textures_per_shader_stage = 16;
  uint32_t max_samplers_per_shader_stage = 16;
  uint32_t max_uniform_buffers_per_shader_stage = 12;
  uint64_t max_uniform_buffer_binding_size = 65536;
  uint64_t max_storage_buffer_binding_size = 134217728;
  uint32_t min_uniform_buffer_offset_alignment = 256;
  uint32_t max_vertex_buffers = 8;
  uint64_t max_buffer_size = 268435456;
  uint32_t max_vertex_attributes = 16;
  uint32_t max_vertex_buffer_array_stride = 2048;
  uint32_t max_color_attachments = 8;
  // The layer's own: no push constants, at most this many non-sampler bindings.
  uint32_t max_push_constant_size = 0;
  uint32_t max_non_sampler_bindings = 1000000;
};

enum class MemoryHints { Performance, MemoryUsage };

struct DeviceDescriptor {
  std::string label;
  Limits required_limits;
  MemoryHints memory_hints = MemoryHints::Performance;
};

// ---- Textures ----

// The colour formats the renderer draws with: its pictures (rgba8unorm) and what surfaces offer.
// Bgr10a2Unorm: 10 bits each of blue (lowest), green and red, then 2 of alpha, in one 32-bit
// value; what 30-bit screens take.
enum class TextureFormat { Rgba8Unorm, Rgba8UnormSrgb, Bgra8Unorm, Bgra8UnormSrgb, Bgr10a2Unorm };

// WebGPU's names: "rgba8unorm", "bgra8unorm-srgb", ...
std::string_view format_name(TextureFormat format);
// True for the sRGB form of another format (bgra8unorm-srgb of bgra8unorm).
bool is_srgb(TextureFormat format);

enum class TextureUsage : uint32_t {
  None = 0,
  CopySrc = 1,
  CopyDst = 2,
  TextureBinding = 4,
  RenderAttachment = 16,
};
PENDRAVEL_GPU_FLAGS(TextureUsage)

enum class TextureDimension { D2 };

struct Extent3d {
  uint32_t width = 1;
  uint32_t height = 1;
  uint32_t depth_or_array_layers = 1;
  friend bool operator==(const Extent3d&, const Extent3d&) = default;
};

struct TextureDescriptor {
  std::string label;
  Extent3d size;
  uint32_t mip_level_count = 1;
  uint32_t sample_count = 1;
  TextureDimension dimension = TextureDimension::D2;
  TextureFormat format = TextureFormat::Rgba8Unorm;
  TextureUsage usage = TextureUsage::None;
  std::vector<TextureFormat> view_formats;
};

struct TextureViewDescriptor {
  std::string label;
  // The texture's own format when absent.
  std::optional<TextureFormat> format;
};

struct Origin3d {
  uint32_t x = 0;
  uint32_t y = 0;
  uint32_t z = 0;
};

enum class TextureAspect { All };

struct ImageCopyTexture {
  std::shared_ptr<Texture> texture;
  uint32_t mip_level = 0;
  Origin3d origin;
  TextureAspect aspect = TextureAspect::All;
};

struct ImageDataLayout {
  uint64_t offset = 0;
  // Both required for a copy of more than one row.
  std::optional<uint32_t> bytes_per_row;
  std::optional<uint32_t> rows_per_image;
};

// ---- Samplers ----

enum class AddressMode { ClampToEdge, Repeat, MirrorRepeat };
enum class FilterMode { Nearest, Linear };

struct SamplerDescriptor {
  std::string label;
  AddressMode address_mode_u = AddressMode::ClampToEdge;
  AddressMode address_mode_v = AddressMode::ClampToEdge;
  AddressMode address_mode_w = AddressMode::ClampToEdge;
  FilterMode mag_filter = FilterMode::Nearest;
  FilterMode min_filter = FilterMode::Nearest;
  FilterMode mipmap_filter = FilterMode::Nearest;
  float lod_min_clamp = 0.0f;
  float lod_max_clamp = 32.0f;
  uint16_t anisotropy_clamp = 1;
};

// ---- Buffers ----

enum class BufferUsage : uint32_t {
  None = 0,
  CopySrc = 4,
  CopyDst = 8,
  Index = 16,
  Vertex = 32,
  Uniform = 64,
};
PENDRAVEL_GPU_FLAGS(BufferUsage)

struct BufferDescriptor {
  std::string label;
  uint64_t size = 0;
  BufferUsage usage = BufferUsage::None;
  bool mapped_at_creation = false;  // not supported: creation with contents covers its use
};

struct BufferInitDescriptor {
  std::string label;
  std::span<const std::byte> contents;
  BufferUsage usage = BufferUsage::None;
};

// ---- Bind groups ----

enum class ShaderStages : uint32_t { None = 0, Vertex = 1, Fragment = 2 };
PENDRAVEL_GPU_FLAGS(ShaderStages)

enum class BufferBindingType { Uniform };
struct BufferBindingLayout {
  BufferBindingType type = BufferBindingType::Uniform;
  bool has_dynamic_offset = false;
  std::optional<uint64_t> min_binding_size;  // none: any size
};

enum class SamplerBindingType { Filtering, NonFiltering };
struct SamplerBindingLayout {
  SamplerBindingType type = SamplerBindingType::Filtering;
};

enum class TextureSampleType { Float, UnfilterableFloat };
enum class TextureViewDimension { D2 };
struct TextureBindingLayout {
  TextureSampleType sample_type = TextureSampleType::Float;
  TextureViewDimension view_dimension = TextureViewDimension::D2;
  bool multisampled = false;
};

using BindingType = std::variant<BufferBindingLayout, SamplerBindingLayout, TextureBindingLayout>;

struct BindGroupLayoutEntry {
  uint32_t binding = 0;
  ShaderStages visibility = ShaderStages::None;
  BindingType type;
};

struct BindGroupLayoutDescriptor {
  std::string label;
  std::vector<BindGroupLayoutEntry> entries;
};

struct BufferBinding {
  std::shared_ptr<Buffer> buffer;
  uint64_t offset = 0;
  std::optional<uint64_t> size;  // none: to the end of the buffer
};

using BindingResource =
    std::variant<BufferBinding, std::shared_ptr<Sampler>, std::shared_ptr<TextureView>>;

struct BindGroupEntry {
  uint32_t binding = 0;
  BindingResource resource;
};

struct BindGroupDescriptor {
  std::string label;
  std::shared_ptr<BindGroupLayout> layout;
  std::vector<BindGroupEntry> entries;
};

struct PipelineLayoutDescriptor {
  std::string label;
  std::vector<std::shared_ptr<BindGroupLayout>> bind_group_layouts;
};

// ---- Shaders and pipelines ----

struct ShaderModuleDescriptor {
  std::string label;
  std::string wgsl;  // WGSL source text
};

enum class VertexFormat { Float32, Float32x2, Float32x3, Float32x4 };
enum class VertexStepMode { Vertex, Instance };

struct VertexAttribute {
  VertexFormat format = VertexFormat::Float32;
  uint64_t offset = 0;
  uint32_t shader_location = 0;
};

struct VertexBufferLayout {
  uint64_t array_stride = 0;
  VertexStepMode step_mode = VertexStepMode::Vertex;
  std::vector<VertexAttribute> attributes;
};

struct VertexState {
  std::shared_ptr<ShaderModule> module;
  std::string entry_point = "vs_main";
  std::vector<VertexBufferLayout> buffers;
};

enum class BlendFactor {
  Zero,
  One,
  Src,
  OneMinusSrc,
  SrcAlpha,
  OneMinusSrcAlpha,
  Dst,
  OneMinusDst,
  DstAlpha,
  OneMinusDstAlpha
};
enum class BlendOperation { Add, Subtract, ReverseSubtract, Min, Max };

struct BlendComponent {
  BlendFactor src_factor = BlendFactor::One;
  BlendFactor dst_factor = BlendFactor::Zero;
  BlendOperation operation = BlendOperation::Add;
};

struct BlendState {
  BlendComponent color;
  BlendComponent alpha;
  // Premultiplied alpha: one, one minus source alpha, add; colour and alpha alike.
  static BlendState premultiplied_alpha_blending() {
    BlendComponent c{BlendFactor::One, BlendFactor::OneMinusSrcAlpha, BlendOperation::Add};
    return BlendState{c, c};
  }
};

enum class ColorWrites : uint32_t { None = 0, Red = 1, Green = 2, Blue = 4, Alpha = 8, All = 15 };
PENDRAVEL_GPU_FLAGS(ColorWrites)

struct ColorTargetState {
  TextureFormat format = TextureFormat::Rgba8Unorm;
  std::optional<BlendState> blend;  // none: replace
  ColorWrites write_mask = ColorWrites::All;
};

struct FragmentState {
  std::shared_ptr<ShaderModule> module;
  std::string entry_point = "fs_main";
  std::vector<ColorTargetState> targets;
};

enum class PrimitiveTopology { TriangleList, TriangleStrip };
enum class IndexFormat { Uint16, Uint32 };
enum class FrontFace { Ccw, Cw };
enum class Face { Front, Back };
enum class PolygonMode { Fill };

struct PrimitiveState {
  PrimitiveTopology topology = PrimitiveTopology::TriangleList;
  std::optional<IndexFormat> strip_index_format;
  FrontFace front_face = FrontFace::Ccw;
  std::optional<Face> cull_mode;  // none: no culling
  PolygonMode polygon_mode = PolygonMode::Fill;
  bool unclipped_depth = false;
  bool conservative = false;
};

struct MultisampleState {
  uint32_t count = 1;
  uint64_t mask = ~uint64_t{0};
  bool alpha_to_coverage_enabled = false;
};

struct RenderPipelineDescriptor {
  std::string label;
  std::shared_ptr<PipelineLayout> layout;
  VertexState vertex;
  PrimitiveState primitive;
  MultisampleState multisample;
  std::optional<FragmentState> fragment;
};

// ---- Commands ----

struct CommandEncoderDescriptor {
  std::string label;
};

struct Color {
  double r = 0, g = 0, b = 0, a = 0;
};

enum class LoadOp { Clear, Load };
enum class StoreOp { Store, Discard };

struct RenderPassColorAttachment {
  std::shared_ptr<TextureView> view;
  LoadOp load_op = LoadOp::Clear;
  Color clear_value;
  StoreOp store_op = StoreOp::Store;
};

struct RenderPassDescriptor {
  std::string label;
  std::vector<RenderPassColorAttachment> color_attachments;
};

// ---- Surfaces ----

// A window to present to: the Xlib Display* and the X window id. keep_alive, when set, is held
// by the surface for its life (the window's shared handle, so the window outlives the surface).
//
// copy_frame, when set, lets the surface show frames where the driver cannot present to the
// window itself: an X server without the Present extension (Xinerama turns it off), or a window
// of another depth than 24 bits on a CPU device (Mesa's CPU driver sends 24-bit images). Such a
// surface draws each frame into an offscreen texture of the configured size and hands its
// texels to copy_frame at present, after the GPU has finished the frame: width × height texels
// of 4 bytes in the configured format's channel order, rows from the top without padding. It
// is called on the thread that presents; Surface::copy_reason tells which road is taken.
struct SurfaceTarget {
  void* xlib_display = nullptr;
  unsigned long xlib_window = 0;
  std::shared_ptr<const void> keep_alive;
  std::function<void(std::span<const std::byte> texels, uint32_t width, uint32_t height,
                     TextureFormat format)>
      copy_frame;
};

enum class PresentMode { Immediate, Mailbox, Fifo, FifoRelaxed };
enum class CompositeAlphaMode { Opaque, PreMultiplied, PostMultiplied, Inherit };

struct SurfaceCapabilities {
  // Each in the adapter's order of preference.
  std::vector<TextureFormat> formats;
  std::vector<PresentMode> present_modes;
  std::vector<CompositeAlphaMode> alpha_modes;
};

struct SurfaceConfiguration {
  TextureUsage usage = TextureUsage::RenderAttachment;
  TextureFormat format = TextureFormat::Bgra8Unorm;
  uint32_t width = 0;
  uint32_t height = 0;
  PresentMode present_mode = PresentMode::Fifo;
  uint32_t desired_maximum_frame_latency = 2;
  CompositeAlphaMode alpha_mode = CompositeAlphaMode::Opaque;
  std::vector<TextureFormat> view_formats;
};

// Why a surface gave no frame texture. Outdated and Lost: configure the surface again.
// Timeout: try again later. DeviceLost: the device is lost, a new one is needed.
enum class SurfaceError { Timeout, Outdated, Lost, OutOfMemory, DeviceLost };
std::string_view describe(SurfaceError error);

}  // namespace pendravel::platform::gpu
