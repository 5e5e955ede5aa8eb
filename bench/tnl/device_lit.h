// The lit frame through the Direct3D 7 device API: DirectDraw surfaces for the target, Z-buffer
// and textures, the model in an optimized vertex buffer, the world matrix set every frame and the
// device's vertex pipeline doing the rest.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace lit {

struct Scene;

class DeviceLit {
public:
    // On the RGB device (the fast pipeline and rasterizer), or the reference device.
    DeviceLit(const Scene& scene, bool reference);
    ~DeviceLit();
    bool ok() const { return ok_; }
    void Render(int n);
    std::vector<uint32_t> Pixels() const;  // ARGB, row by row

private:
    struct Objects;
    const Scene& scene_;
    std::unique_ptr<Objects> o_;
    bool ok_ = false;
};

}  // namespace lit
