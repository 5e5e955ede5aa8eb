// GetDC and ReleaseDC on a surface.
#include "ddraw/objects.h"

namespace varnel::ddraw {

HRESULT SurfaceObject::GetDC(HDC* lphDC) {
    if (!lphDC) return DDERR_INVALIDPARAMS;
    *lphDC = nullptr;
    return DDERR_CANTCREATEDC;
}

HRESULT SurfaceObject::ReleaseDC(HDC hDC) { return dc ? DDERR_INVALIDPARAMS : DDERR_NODC; }

}  // namespace varnel::ddraw
