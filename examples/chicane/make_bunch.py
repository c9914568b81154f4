"""Writes bunch.dat: a Gaussian bunch in fmt2 for the chicane example.

100 MeV/c, 1 nC in 3000 macro-particles, rms length 100 um, rms width and height 100 um,
rms angles 10 urad, rms relative momentum spread 1e-3. Positions and momenta of every particle
after the first are relative to the reference particle along its own axes (longitudinal,
horizontal, vertical), in m and eV/c. A fixed seed makes the file reproducible.
"""
import random

N = 3000
P0 = 1.0e8          # eV/c
Q = 1.0e-9 / N      # C per macro-particle
rng = random.Random(20261212)
with open("bunch.dat", "w") as f:
    f.write("! ct, then six unused numbers\n")
    f.write("0.0  0 0 0  0 0 0\n")
    f.write("! the reference particle: x y z [m], px py pz [eV/c], q [C]\n")
    f.write(f"0.0 0.0 0.0  {P0:.1f} 0.0 0.0  {Q:.6e}\n")
    f.write("! the others relative to it: along, across, vertical\n")
    for _ in range(N - 1):
        dl, dh, dv = (rng.gauss(0, 1e-4) for _ in range(3))
        dpl = rng.gauss(0, 1e-3) * P0
        dph, dpv = (rng.gauss(0, 1e-5) * P0 for _ in range(2))
        f.write(f"{dl: .6e} {dh: .6e} {dv: .6e} {dpl: .6e} {dph: .6e} {dpv: .6e} {Q:.6e}\n")
