// Screenshots: the request side (debug server, plugins) and the software
// presenter's side that reads the window back and writes a PNG.
#pragma once
#include "exec/abi/psx_video_telemetry.h"

struct SDL_Renderer;

// Largest path a request holds, terminator included.
constexpr int kPresentShotPathSize = 512;

// present_shot_request with the reason of a refusal: *error (when given) is
// set to a fixed text when 0 is returned. A path that does not fit is refused
// rather than cut, so nothing is ever written under another name.
int present_shot_request_checked(const char* path, const char** error);

// Called by the software presenter just before SDL_RenderPresent: when a
// request is pending, reads the whole render target back, writes it as PNG
// to the requested path and publishes the result as present_shot_done does.
// Returns 1 when a request was served (whatever its result), 0 when none was
// pending.
int present_shot_software_take(SDL_Renderer* renderer);

// Writes height rows of width * 3 RGB bytes to path as PNG. A failed write
// removes the partial file. Returns 1 on success.
int present_shot_write_png(const char* path, const uint8_t* rgb, int width, int height);

// Test seam: forgets any pending request and the published result.
void present_shot_reset_for_test();
