// The service-function steps of the acquisition: each drives the analyzer's service functions
// (and the generator where needed), judges the answer, prints its progress line with a coloured
// verdict and returns 1 for success or 0 for failure. The sequence decides what a failure means.
//
// `window` is the main window, or null in console mode: messages and boxes aimed at it then have
// no effect beyond the console text. The steps use the one analyzer and the one generator and run
// on the acquisition's thread.
#pragma once

#include <cstdint>
#include <string>

#include "acquisition/correction_data.h"
#include "output/correction_point.h"
#include "output/status.h"

namespace acquisition {

int ReadTcxoDacValue(output::StatusSink* window, int* dacValue);
int SetUpMeasurement(output::StatusSink* window);
int MeasureCalFrequencyLevelError(output::StatusSink* window, std::uint32_t path);
int MeasureCalSignalLevelError(output::StatusSink* window);
int AlignIfFrequencyResponse(output::StatusSink* window);
int MeasureTrackingGeneratorLevelError(output::StatusSink* window);
int ReadBackCalSignalLevelErrors(output::StatusSink* window, CheckedVector<double>* errors,
                                 std::uint32_t range, std::uint32_t path);
int ReadBackCalFrequencyLevelErrors(output::StatusSink* window, CheckedVector<double>* errors,
                                    std::uint32_t range, std::uint32_t path);
int StopAndReset(output::StatusSink* window);
int CalibrateTrackingGenerator();
int SaveToEeproms();
int ReadBackTrackingGeneratorLevelError(output::StatusSink* window, double* levelError);
int CopyCalToUncal(output::StatusSink* window);
int EnablePowermeter(output::StatusSink* window);
// Takes the analyzer out of service level, writes the run's value file from the list that `node`
// belongs to (none: the header only) and closes the report and the transcript.
void FinishAcquisition(output::CorrectionPoint* node, output::StatusSink* window);

// Whether the analyzer's option list holds the token (not as the start of a longer number).
int HasOption(const std::string& token);
int HasTrackingGeneratorOption();
void GetAcquisitionRange(double* start, double* stop);
// 1 when a signal is connected to the analyzer's external reference input.
int CheckExternalReference();
int CheckGeneratorLevel(output::StatusSink* window);
int CalibrateReferenceOscillator(output::StatusSink* window);

// The relay program of the test set-up, in the working directory.
std::string SwitchProgramPath();
// Starts it with the parameter text, not waiting for it, and says so on the console.
void SwitchRelais(const char* parameters);

}  // namespace acquisition
