// The start-up: title picture, start values, and the speed calibration that
// sets the pause of every frame of play (and, with one hidden key, the cheat
// mode).
#pragma once

// The hidden key that switches the cheat mode on when it is read during the
// calibration: one fixed lowercase letter, compared with the whole text that
// ReadKey gives.
extern const char* const kCheatKey;

// The rounds of the calibration loop.
inline constexpr int kCalibrationPasses = 100000;

// The pause length from the two clock readings around the calibration.
float CalibrationResult(float calibrationStart, float calibrationEnd);

// Start-up steps up to the end of the calibration; the menu follows.
void StartUp();
