#include "builtin_face.h"

namespace pendravel::windows {

// The view box is the square of 515 units around the bands' common centre (400, 300), out to
// the outer band's outer radius. Each band is a ring 35 units wide with a 35-unit gap straight
// above the centre; its gradient spreads ten gold stops evenly across the ring's width (stop k
// at q + k(1 - q)/9, q = inner radius / outer radius), so the light does not depend on the angle
// and a band turns without moving its highlights. "#c0a242", the sixth stop, is the colour the
// tints start from.
constinit const std::string_view BUILTIN_FACE_SVG = R"svg(<?xml version="1.0" encoding="UTF-8"?>
<svg xmlns="http://www.w3.org/2000/svg" viewBox="142.5 42.5 515 515" width="515" height="515">
  <defs>
    <radialGradient id="hour_ring_gold" gradientUnits="userSpaceOnUse" cx="0" cy="0" r="139.5">
      <stop offset="0.7491" stop-color="#181003"/>
      <stop offset="0.7770" stop-color="#796125"/>
      <stop offset="0.8049" stop-color="#bd9c3d"/>
      <stop offset="0.8327" stop-color="#f4e5a4"/>
      <stop offset="0.8606" stop-color="#ebcb74"/>
      <stop offset="0.8885" stop-color="#c0a242"/>
      <stop offset="0.9164" stop-color="#a27e30"/>
      <stop offset="0.9442" stop-color="#c4a24b"/>
      <stop offset="0.9721" stop-color="#97803c"/>
      <stop offset="1.0000" stop-color="#271b0d"/>
    </radialGradient>
    <radialGradient id="minute_ring_gold" gradientUnits="userSpaceOnUse" cx="0" cy="0" r="198.5">
      <stop offset="0.8237" stop-color="#181003"/>
      <stop offset="0.8433" stop-color="#796125"/>
      <stop offset="0.8629" stop-color="#bd9c3d"/>
      <stop offset="0.8825" stop-color="#f4e5a4"/>
      <stop offset="0.9020" stop-color="#ebcb74"/>
      <stop offset="0.9216" stop-color="#c0a242"/>
      <stop offset="0.9412" stop-color="#a27e30"/>
      <stop offset="0.9608" stop-color="#c4a24b"/>
      <stop offset="0.9804" stop-color="#97803c"/>
      <stop offset="1.0000" stop-color="#271b0d"/>
    </radialGradient>
    <radialGradient id="second_ring_gold" gradientUnits="userSpaceOnUse" cx="0" cy="0" r="257.5">
      <stop offset="0.8641" stop-color="#181003"/>
      <stop offset="0.8792" stop-color="#796125"/>
      <stop offset="0.8943" stop-color="#bd9c3d"/>
      <stop offset="0.9094" stop-color="#f4e5a4"/>
      <stop offset="0.9245" stop-color="#ebcb74"/>
      <stop offset="0.9396" stop-color="#c0a242"/>
      <stop offset="0.9547" stop-color="#a27e30"/>
      <stop offset="0.9698" stop-color="#c4a24b"/>
      <stop offset="0.9849" stop-color="#97803c"/>
      <stop offset="1.0000" stop-color="#271b0d"/>
    </radialGradient>
  </defs>
  <g id="hour_ring" transform="translate(400 300)">
    <path d="M17.5 -138.398A139.5 139.5 0 1 1 -17.5 -138.398L-17.5 -103.024A104.5 104.5 0 1 0 17.5 -103.024Z" fill="url(#hour_ring_gold)"/>
  </g>
  <g id="minute_ring" transform="translate(400 300)">
    <path d="M17.5 -197.727A198.5 198.5 0 1 1 -17.5 -197.727L-17.5 -162.561A163.5 163.5 0 1 0 17.5 -162.561Z" fill="url(#minute_ring_gold)"/>
  </g>
  <g id="second_ring" transform="translate(400 300)">
    <path d="M17.5 -256.905A257.5 257.5 0 1 1 -17.5 -256.905L-17.5 -221.811A222.5 222.5 0 1 0 17.5 -221.811Z" fill="url(#second_ring_gold)"/>
  </g>
  <metadata>
    <pendravel size="$size">
      <option name="seconds" value="true"/>
      <option name="hourcolor" value="#c0a242"/>
      <option name="minutecolor" value="#c0a242"/>
      <option name="secondcolor" value="#c0a242"/>
      <option name="backgroundcolor" value="#000000"/>
      <option name="size" value="90"/>
      <show id="second_ring" value="$seconds"/>
      <tint id="hour_ring" from="#c0a242" value="$hourcolor"/>
      <tint id="minute_ring" from="#c0a242" value="$minutecolor"/>
      <tint id="second_ring" from="#c0a242" value="$secondcolor"/>
      <rotate id="hour_ring" value="$hour * 30 + $minute * 0.5"/>
      <rotate id="minute_ring" value="$minute * 6 + $second * 0.1"/>
      <rotate id="second_ring" value="$second * 6"/>
    </pendravel>
  </metadata>
</svg>
)svg";

}  // namespace pendravel::windows
