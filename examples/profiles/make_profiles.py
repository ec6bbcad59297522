#!/usr/bin/env python3
"""Writes the light profiles the photometric examples use, as IES LM-63-2002
files beside this script:

  downlight.ies  type C, the same all around: a batwing beam that is
                 brightest 35 degrees off nadir and dark at the horizon
  wallwash.ies   type C, mirrored about the 0-180 plane: thrown toward the
                 0 degree side, with tilt data included
  flood.ies      type B: a round beam of 20 degrees spread, listed for
                 lateral angles 0 to 90 (mirrored)

Run it again after changing it; the examples read the files it writes."""
import math
import os

HERE = os.path.dirname(os.path.abspath(__file__))


def write(name, label, ptype, vertical, horizontal, candela, tilt="NONE", units=2):
    lines = ["IESNA:LM-63-2002", "[TEST] vrelshaders example profile",
             "[MANUFAC] vrelshaders", "[LUMINAIRE] " + label, "TILT=" + tilt]
    lines.append("1 -1 1 %d %d %d %d 0.2 0.2 0.05" % (len(vertical), len(horizontal), ptype, units))
    lines.append("1.0 1.0 40")
    lines.append(" ".join("%g" % v for v in vertical))
    lines.append(" ".join("%g" % h for h in horizontal))
    for row in candela:
        # Ten values to a line, as the files of photometric laboratories do.
        for k in range(0, len(row), 10):
            lines.append(" ".join("%.2f" % c for c in row[k:k + 10]))
    with open(os.path.join(HERE, name), "w") as f:
        f.write("\n".join(lines) + "\n")


def batwing(gamma):
    g = math.radians(gamma)
    return 1000.0 * (0.35 + 0.65 * math.sin(2 * g) ** 2) * math.cos(g) ** 0.5 if gamma < 90 else 0.0


def main():
    vertical = [5.0 * i for i in range(19)]  # 0 to 90 degrees from nadir
    write("downlight.ies", "batwing downlight", 1, vertical, [0.0],
          [[batwing(v) for v in vertical]])

    horizontal = [15.0 * i for i in range(13)]  # 0 to 180
    wash = [[batwing(v) * (0.25 + 0.75 * (0.5 + 0.5 * math.cos(math.radians(h)))) ** 2
             for v in vertical] for h in horizontal]
    write("wallwash.ies", "asymmetric wall washer", 1, vertical, horizontal, wash,
          tilt="INCLUDE\n1\n4\n0 30 60 90\n1.0 0.95 0.85 0.7")

    lateral = [5.0 * i for i in range(19)]  # 0 to 90, mirrored
    elevation = [5.0 * i - 90 for i in range(37)]  # -90 to 90
    flood = [[2000.0 * math.exp(-(h * h + v * v) / (2 * 20.0 ** 2)) for v in elevation]
             for h in lateral]
    write("flood.ies", "round floodlight", 2, elevation, lateral, flood)


if __name__ == "__main__":
    main()
