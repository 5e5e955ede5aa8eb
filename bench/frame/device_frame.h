// The frame benchmark's workload through the Direct3D 7 device API (DirectDraw surfaces,
// a Direct3D device, a vertex buffer), on the RGB device (the fast rasterizer) or the
// reference device.
#pragma once

#include <memory>

namespace frame {

struct Scene;

class DeviceFrame {
public:
    DeviceFrame(Scene& scene, int bpp, bool reference);
    ~DeviceFrame();
    bool ok() const { return ok_; }  // every object was created
    void Render(int n);

private:
    struct Objects;
    Scene& scene_;
    std::unique_ptr<Objects> o_;
    bool ok_ = false;
};

}  // namespace frame
