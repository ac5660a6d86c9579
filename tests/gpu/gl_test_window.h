#pragma once
// A window for the OpenGL backend's tests: SDL video up and the attributes the frontend asks for
// (3.3 core, double buffered, 8-bit stencil). Null when SDL has no video.
#include <SDL3/SDL.h>

inline SDL_Window* gl_test_window(const char* title, int w, int h, SDL_WindowFlags extra = 0) {
    if (!SDL_WasInit(SDL_INIT_VIDEO) && !SDL_Init(SDL_INIT_VIDEO)) return nullptr;
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
    return SDL_CreateWindow(title, w, h, SDL_WINDOW_OPENGL | extra);
}
