"""Writes bunch.dat: the Gaussian bunch of the csr_chicane example in fmt2.

    python3 make_bunch.py [N]        (N macro-particles, default 20000; 100000 for a finer run)

5 GeV/c, 1 nC, rms length 50 um, no energy spread; normalised emittance 1 mm mrad in both planes
with beta_x = 40 m, alpha_x = 2.6, beta_y = 13 m, alpha_y = 1.0 at the entry face of the first
bend. The bunch starts 0.5 m before that face, so the Twiss parameters are carried back over
that drift: beta0 = beta + 2 alpha L + gamma L^2, alpha0 = alpha + gamma L. Positions and
momenta of every particle after the first are relative to the reference particle along its own
axes (longitudinal, horizontal, vertical), in m and eV/c. A fixed seed makes the file
reproducible.
"""
import math
import random
import sys

N = int(sys.argv[1]) if len(sys.argv) > 1 else 20000
P0 = 5.0e9                            # eV/c
Q = 1.0e-9 / N                        # C per macro-particle
SIGZ = 50e-6                          # m
BG = P0 / 510973.7048278002           # beta*gamma of the reference particle
EMIT = 1.0e-6 / BG                    # geometric emittance [m rad]
L = 0.5                               # m from the bunch to the first bend


def twiss_back(beta, alpha):
    gamma = (1.0 + alpha * alpha) / beta
    return beta + 2.0 * alpha * L + gamma * L * L, alpha + gamma * L


def plane(rng, beta, alpha):
    """Position and angle of one particle of a Gaussian beam with these Twiss parameters."""
    u, v = rng.gauss(0, 1), rng.gauss(0, 1)
    x = math.sqrt(EMIT * beta) * u
    xp = math.sqrt(EMIT / beta) * (v - alpha * u)
    return x, xp


bx, ax = twiss_back(40.0, 2.6)
by, ay = twiss_back(13.0, 1.0)
rng = random.Random(20021010)
with open("bunch.dat", "w") as f:
    f.write("! ct, then six unused numbers\n")
    f.write("0.0  0 0 0  0 0 0\n")
    f.write("! the reference particle: x y z [m], px py pz [eV/c], q [C]\n")
    f.write(f"0.0 0.0 0.0  {P0:.1f} 0.0 0.0  {Q:.6e}\n")
    f.write("! the others relative to it: along, across, vertical\n")
    for _ in range(N - 1):
        dl = rng.gauss(0, SIGZ)
        dh, hp = plane(rng, bx, ax)
        dv, vp = plane(rng, by, ay)
        f.write(f"{dl: .6e} {dh: .6e} {dv: .6e} 0.0 {hp * P0: .6e} {vp * P0: .6e} {Q:.6e}\n")
