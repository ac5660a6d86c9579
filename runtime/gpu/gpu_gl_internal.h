#pragma once
// Shared between the OpenGL backend's drawing half and its presenter (not for other modules).
#include <GL/glcorearb.h>

#include <cstdint>

struct SDL_Window;

// Entry points, all loaded through SDL so a missing one is a clean failure, not a crash.
#define KV_GL_REQUIRED(X)                                                                                         \
    X(PFNGLCREATESHADERPROC, CreateShader)                                                                        \
    X(PFNGLSHADERSOURCEPROC, ShaderSource)                                                                        \
    X(PFNGLCOMPILESHADERPROC, CompileShader)                                                                      \
    X(PFNGLGETSHADERIVPROC, GetShaderiv)                                                                          \
    X(PFNGLGETSHADERINFOLOGPROC, GetShaderInfoLog)                                                                \
    X(PFNGLDELETESHADERPROC, DeleteShader)                                                                        \
    X(PFNGLCREATEPROGRAMPROC, CreateProgram)                                                                      \
    X(PFNGLATTACHSHADERPROC, AttachShader)                                                                        \
    X(PFNGLLINKPROGRAMPROC, LinkProgram)                                                                          \
    X(PFNGLGETPROGRAMIVPROC, GetProgramiv)                                                                        \
    X(PFNGLGETPROGRAMINFOLOGPROC, GetProgramInfoLog)                                                              \
    X(PFNGLUSEPROGRAMPROC, UseProgram)                                                                            \
    X(PFNGLGETUNIFORMLOCATIONPROC, GetUniformLocation)                                                            \
    X(PFNGLUNIFORM1IPROC, Uniform1i)                                                                              \
    X(PFNGLUNIFORM1FPROC, Uniform1f)                                                                              \
    X(PFNGLUNIFORM2IPROC, Uniform2i)                                                                              \
    X(PFNGLUNIFORM4IPROC, Uniform4i)                                                                              \
    X(PFNGLUNIFORM2FPROC, Uniform2f)                                                                              \
    X(PFNGLUNIFORM4FPROC, Uniform4f)                                                                              \
    X(PFNGLBLENDCOLORPROC, BlendColor)                                                                            \
    X(PFNGLBLENDFUNCSEPARATEPROC, BlendFuncSeparate)                                                              \
    X(PFNGLBLENDEQUATIONSEPARATEPROC, BlendEquationSeparate)                                                      \
    X(PFNGLGENVERTEXARRAYSPROC, GenVertexArrays)                                                                  \
    X(PFNGLBINDVERTEXARRAYPROC, BindVertexArray)                                                                  \
    X(PFNGLACTIVETEXTUREPROC, ActiveTexture)                                                                      \
    X(PFNGLGENBUFFERSPROC, GenBuffers)                                                                            \
    X(PFNGLBINDBUFFERPROC, BindBuffer)                                                                            \
    X(PFNGLBUFFERDATAPROC, BufferData)                                                                            \
    X(PFNGLVERTEXATTRIBPOINTERPROC, VertexAttribPointer)                                                          \
    X(PFNGLENABLEVERTEXATTRIBARRAYPROC, EnableVertexAttribArray)                                                  \
    X(PFNGLBINDFRAGDATALOCATIONINDEXEDPROC, BindFragDataLocationIndexed)                                          \
    X(PFNGLGENFRAMEBUFFERSPROC, GenFramebuffers)                                                                  \
    X(PFNGLBINDFRAMEBUFFERPROC, BindFramebuffer)                                                                  \
    X(PFNGLDELETEFRAMEBUFFERSPROC, DeleteFramebuffers)                                                            \
    X(PFNGLFRAMEBUFFERTEXTURE2DPROC, FramebufferTexture2D)                                                        \
    X(PFNGLCHECKFRAMEBUFFERSTATUSPROC, CheckFramebufferStatus)                                                    \
    X(PFNGLBLITFRAMEBUFFERPROC, BlitFramebuffer)                                                                  \
    X(PFNGLGENRENDERBUFFERSPROC, GenRenderbuffers)                                                                \
    X(PFNGLDELETERENDERBUFFERSPROC, DeleteRenderbuffers)                                                          \
    X(PFNGLBINDRENDERBUFFERPROC, BindRenderbuffer)                                                                \
    X(PFNGLRENDERBUFFERSTORAGEPROC, RenderbufferStorage)                                                          \
    X(PFNGLFRAMEBUFFERRENDERBUFFERPROC, FramebufferRenderbuffer)                                                  \
    X(PFNGLGETSTRINGPROC, GetString)                                                                              \
    X(PFNGLGETERRORPROC, GetError)                                                                                \
    X(PFNGLENABLEPROC, Enable)                                                                                    \
    X(PFNGLDISABLEPROC, Disable)                                                                                  \
    X(PFNGLVIEWPORTPROC, Viewport)                                                                                \
    X(PFNGLSCISSORPROC, Scissor)                                                                                  \
    X(PFNGLCLEARCOLORPROC, ClearColor)                                                                            \
    X(PFNGLCLEARPROC, Clear)                                                                                      \
    X(PFNGLCLEARSTENCILPROC, ClearStencil)                                                                        \
    X(PFNGLCLEARBUFFERUIVPROC, ClearBufferuiv)                                                                    \
    X(PFNGLSTENCILMASKPROC, StencilMask)                                                                          \
    X(PFNGLSTENCILFUNCPROC, StencilFunc)                                                                          \
    X(PFNGLSTENCILOPPROC, StencilOp)                                                                              \
    X(PFNGLCOLORMASKPROC, ColorMask)                                                                              \
    X(PFNGLPIXELSTOREIPROC, PixelStorei)                                                                          \
    X(PFNGLREADPIXELSPROC, ReadPixels)                                                                            \
    X(PFNGLDRAWARRAYSPROC, DrawArrays)                                                                            \
    X(PFNGLFINISHPROC, Finish)                                                                                    \
    X(PFNGLLINEWIDTHPROC, LineWidth)                                                                              \
    X(PFNGLGENTEXTURESPROC, GenTextures)                                                                          \
    X(PFNGLDELETETEXTURESPROC, DeleteTextures)                                                                    \
    X(PFNGLBINDTEXTUREPROC, BindTexture)                                                                          \
    X(PFNGLTEXIMAGE2DPROC, TexImage2D)                                                                            \
    X(PFNGLTEXSUBIMAGE2DPROC, TexSubImage2D)                                                                      \
    X(PFNGLTEXPARAMETERIPROC, TexParameteri)                                                                      \
    X(PFNGLCOPYTEXSUBIMAGE2DPROC, CopyTexSubImage2D)

struct GlFns {
#define KV_GL_MEMBER(type, name) type name;
    KV_GL_REQUIRED(KV_GL_MEMBER)
#undef KV_GL_MEMBER
};
extern GlFns g_gl;

// State the presenter shares with the drawing half.
extern SDL_Window* g_gl_win;
extern void* g_gl_ctx;
extern int g_gl_raster_ok;
extern int g_gl_scale;
extern GLuint g_gl_hr_tex, g_gl_hr_fbo;
extern GLuint g_gl_present_prog, g_gl_interp_prog, g_gl_present_vao;
extern GLuint g_gl_present_tex;
extern GLuint g_gl_interp_tex[3];
extern uint64_t g_gl_present_dirty[32];  // 16 x 16 tiles, bit c of row r
extern uint64_t g_gl_dirty_marks;

GLuint gl_build_program(const char* vs, const char* fs, bool dual_source);
GLuint gl_make_texture(GLenum internal, int w, int h, GLenum format, GLenum type, GLint filter);
void gl_flush_all_pending();  // batches and queued uploads
void gl_coh_record(int kind, int x0, int y0, int x1, int y1);
void gl_mark_present_dirty(int x0, int y0, int x1, int y1);
void gl_reset_present_state();   // at context creation
void gl_present_init_uniforms();  // after the present and blend programs are built
void gl_present_shutdown();
// The window's first frame, black, from the context's builder: nothing of the presenter's state.
// Without `swap` the window is only cleared, so the driver allocates its buffers now.
void gl_present_black_first(bool swap);
// The wide target of a frame buffer (texture, framebuffer, width in VRAM pixels); false when none.
bool gl_wide_target(int base, GLuint* tex, GLuint* fbo, int* width);
// Its 4:3 centre brought up to date from the hi-res target.
void gl_wide_refresh_center(int base);
// The GPU core leaving 24-bit display invalidates presentation as gl_renderer_invalidate_present does.
void gl_present_on_depth24_leave();

// Frame timing (gpu_gl_perf.cpp): GPU time of each frame's scene and present by timer queries when
// the driver has them, host wall time around the present, and per-frame counts the renderer adds.
struct GlPerfFrameCounts {
    uint32_t prims, batches, mirror_passes, wide_sets, fbo_creates;
    uint64_t cpu_flush_ns, cpu_wide_ns;
};
extern GlPerfFrameCounts g_gl_perf_frame;
extern bool g_gl_perf_on;  // the driver answers timer queries: host times are taken too
void gl_perf_init();      // context ready
void gl_perf_shutdown();  // context going (no GL call: the context may already be lost)
void gl_perf_present_begin();
void gl_perf_present_end(bool wide);
// Around each mirror pass (drawing into the wide target) inside the scene.
void gl_perf_mirror_begin();
void gl_perf_mirror_end();
uint64_t gl_perf_now_ns();
// Adds the host time of a scope to a per-frame sum while timing is on.
struct GlPerfSpan {
    uint64_t* sum;
    uint64_t start;
    explicit GlPerfSpan(uint64_t* s) : sum(g_gl_perf_on ? s : nullptr), start(sum ? gl_perf_now_ns() : 0) {}
    ~GlPerfSpan() {
        if (sum) *sum += gl_perf_now_ns() - start;
    }
    GlPerfSpan(const GlPerfSpan&) = delete;
    GlPerfSpan& operator=(const GlPerfSpan&) = delete;
};
