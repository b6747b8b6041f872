#pragma once
// The raster preview of uploaded images. The preview itself comes with its feature; until then the
// set-up step makes an empty one for the service's host-calls.

namespace qm::media {

class RasterPreview {};

}  // namespace qm::media
