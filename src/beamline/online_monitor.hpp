#pragma once
// Online monitors: up to ten observers defined by "online_monitor" blocks that fire during
// tracking runs at regular intervals of ct between a start and an end time. A phase monitor
// writes the whole particle set (a numbered snapshot file per firing) or one particle's
// trajectory; a steps monitor writes the step history; a subbunch monitor the sub-bunch sizes;
// a green monitor provides a numbered file per firing into which the force code dumps its
// Green's-function mesh.
//
// Slots are counted k = 1 .. 10 as the deck's messages count them and stored at index k - 1.
// The driver calls inimon at start-up, lyomon per block, inimo2 before each tracking run,
// omoni0(target ct) before and omonit after each step of the tracking loop, and eximon(0) after
// every particles layer and at the exit command. Master only.
#include <array>
#include <string>

namespace qv::beamline {

inline constexpr int maxmon = 10;  ///< online monitor slots

/// Monitor types (MTYPE).
inline constexpr int mon_phase = 0;
inline constexpr int mon_steps = 1;
inline constexpr int mon_subbunch = 2;
inline constexpr int mon_green = 3;

/// The monitor record: the monitor layer's format and the online monitor slots (index k - 1).
struct moncom_t {
  std::array<double, maxmon> CTSTA{};  ///< start ct [m]; before resolution the start shift
  std::array<double, maxmon> CTEND{};  ///< end ct [m]; before resolution the end shift
  std::array<double, maxmon> CTSTP{};  ///< firing interval in ct [m]; 0 = every step
  int MONFMT = 1;                      ///< format code of the monitor layer
  std::array<int, maxmon> MUNIT{};     ///< unit of the slot's open file, 0 = none
  std::array<int, maxmon> MTYPE{};     ///< mon_phase, mon_steps, mon_subbunch or mon_green
  std::array<int, maxmon> MFMT{};      ///< format code (0..3 = fmt0..fmt3, or any integer given)
  std::array<int, maxmon> MPART{};     ///< particle index (1-based), 0 = the whole set
  std::array<int, maxmon> MCOUNT{};    ///< firings since activation
  std::array<bool, maxmon> MUSED{};    ///< slot in use
  std::array<bool, maxmon> MACT{};     ///< slot active: times resolved, ready to fire
  std::array<bool, maxmon> LSTADF{};   ///< start time resolved to an absolute value
  std::array<bool, maxmon> LENDDF{};   ///< end time resolved
  std::array<bool, maxmon> LSTPDF{};   ///< interval given
  int MDUMPF = 0;  ///< status of a green dump that failed since the last omonit (0 none)
};
extern moncom_t moncom;

/// Names of the monitors, 80-character words: [0] the monitor layer's file name, [k] online
/// monitor k's name (= its file name), [k + 10] its start marker, [k + 20] its end marker.
struct mo2com_t {
  std::array<std::string, 3 * maxmon + 1> NAMES;
};
extern mo2com_t mo2com;

/// Frees all slots. Always 0.
[[nodiscard]] int inimon();
/// Reads one "online_monitor" block (the layer word has been read) into a slot. 0 on success
/// and for a block without a name; 1 after "error in monitor" for a bad value or a full table.
[[nodiscard]] int lyomon();
/// Before a tracking run: resolves start/end markers and "now", activates each slot in use or
/// frees it with a warning. Always 0.
[[nodiscard]] int inimo2();
/// Before a step to the target time ct: opens the numbered files of the green monitors due at
/// ct. 0, or the failed operation's status (the slot is then freed, with "error in
/// online_monitor: cannot open file" and the file's name).
[[nodiscard]] int omoni0(double ct);
/// After a step: fires the due phase, steps and subbunch monitors at CTPTCL, closes the green
/// files and frees expired monitors. The sum of the absolute statuses of the file operations,
/// those of the green dumps that failed during the step included. A file that cannot be opened
/// or written (each line is written out at its firing, so a full device shows at once) frees
/// its slot with "error in online_monitor: cannot open file" or "... cannot write file" and the
/// file's name.
[[nodiscard]] int omonit();
/// The force code could not start the file of green monitor k afresh for its dump: the slot is
/// freed with its file closed, "error in online_monitor: cannot rewrite green dump" and the
/// file's name are logged, and the status is kept for the next omonit, so that the run fails as
/// for any other online monitor.
void green_dump_failed(int k, int status);
/// Closes the file of slot `slot` (1..10; 0 = every slot), if open, and frees the slot. The sum
/// of the absolute close statuses; a failed close logs "error in online_monitor: cannot write
/// file" and the file's name.
[[nodiscard]] int eximon(int slot);

/// The numbered file name of a firing: the count plus 10000 written in 5 digits with the first
/// replaced by "_" ("_0001" .. "_0000" for counts 1 .. 10000; the whole number from 10001 on),
/// put before the first "." after the last "/" of the name (appended when there is none).
[[nodiscard]] std::string numbered_name(const std::string& name, int count);

}  // namespace qv::beamline
