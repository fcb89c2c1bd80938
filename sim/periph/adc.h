// ADC1 (RM0008 §11 "Analog-to-digital converter"): a 12-bit successive
// approximation converter on ADCCLK (PCLK2 / ADCPRE, from the RCC), with a
// regular group of up to 16 conversions (SQ1..SQ16, DR) and an injected group
// of up to 4 (JSQ1..JSQ4, JDR1..JDR4, each less its JOFRx). ADON wakes the
// converter (tSTAB before the first conversion), and a second write of ADON
// alone starts the regular group; SWSTART and JSWSTART start them when
// EXTTRIG/JEXTTRIG select the software trigger (EXTSEL/JEXTSEL = 111). SCAN
// converts the whole sequence, CONT starts it over. Each conversion takes its
// channel's sample time (SMPx) plus 12.5 ADCCLK cycles; at its end the regular
// group sets EOC (cleared by reading DR) and asks DMA1 channel 1 for a
// transfer when DMA is set; the injected group sets JEOC once all of its
// channels are done. The analog watchdog compares each 12-bit result with HTR
// and LTR. EOC, JEOC and AWD with their enables drive IRQ 18 (ADC1_2). CAL
// and RSTCAL clear themselves after the calibration times.
//
// Inputs: channels 0..9 are the row's pins (PA0..PA7, PB0, PB1), whose
// voltages the board supplies; 16 is the temperature sensor and 17 VREFINT,
// both behind TSVREFE. Channels 10..15 have no pin on this package and read 0 V.
//
// Corners cut, each said here once: the input is taken at the end of the
// conversion rather than at the end of its sample time; a conversion in
// flight keeps the length it started with when the clock changes; the
// external triggers (timers, EXTI11/15), discontinuous mode, JAUTO and the
// dual modes with ADC2 are not modelled and are reported when used.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "sim/core/block.h"
#include "sim/core/dma_request.h"
#include "sim/core/interrupt_line.h"
#include "sim/core/peripheral.h"

namespace sim {

class Rcc;

class Adc : public Peripheral {
public:
    // VDDA = VREF+ on this board.
    static constexpr uint32_t kReferenceMicrovolts = 3'300'000;
    static constexpr uint32_t kFullScale = 4095;
    static constexpr unsigned kTemperatureChannel = 16;
    static constexpr unsigned kVrefintChannel = 17;
    // The datasheet's typical figures: VREFINT, and the sensor's V25 and
    // average slope (its voltage falls as the die warms).
    static constexpr uint32_t kVrefintMicrovolts = 1'200'000;
    static constexpr uint32_t kSensorAt25CMicrovolts = 1'430'000;
    static constexpr uint32_t kSensorSlopeMicrovoltsPerC = 4'300;
    // tSTAB, from ADON's first set to the first conversion.
    static constexpr Time kStabilisation = fromMicroseconds(1);
    // Calibration takes 83 ADCCLK cycles (tCAL); the manual gives no figure
    // for resetting the calibration registers, so the model takes one cycle.
    static constexpr unsigned kCalibrationCycles = 83;
    static constexpr unsigned kResetCalibrationCycles = 1;
    // The model's converter has no offset to correct: the calibration code
    // it leaves in DR is 0.
    static constexpr uint32_t kCalibrationCode = 0;

    // A pin's voltage in microvolts, as the board's circuits set it.
    using PinVoltage = std::function<uint32_t(const Pin&)>;

    Adc(ModelContext& context, const Block& row, const Rcc& rcc);

    void reset() override;

    // Where channels 0..9 take their voltages; unconnected, they read 0 V.
    void connectInputs(PinVoltage pinVoltage) { pinVoltage_ = std::move(pinVoltage); }
    // The die temperature the sensor reads (25 C until set).
    void setTemperature(int celsius) { temperature_ = celsius; }

    // The 12-bit code for a voltage: round(V / VREF+ x 4095), clamped.
    static uint32_t codeOf(uint32_t microvolts);
    // How long a conversion of `channel` takes with the sample time set now.
    Time conversionTime(unsigned channel) const;

    std::vector<InterruptLine*> interruptLines() override { return {&interrupt_}; }
    bool interruptMayRise(size_t line) const override;
    std::vector<DmaRequest*> dmaRequests() override { return {&regularRequest_}; }

protected:
    uint32_t readRegister(uint32_t offset) override;
    void writeRegister(uint32_t offset, uint32_t value, uint32_t laneMask) override;

private:
    enum class Group { Regular, Injected };

    void writeControl2(const RegisterFile::WriteResult& w);
    void reportTriggers(uint32_t cr2);
    void powerDown();
    void startRegular();
    void startInjected();
    void convertNext();
    void conversionDone();
    void finishRegular(uint32_t code);
    void finishInjected(uint32_t code);
    void watch(Group group, unsigned channel, uint32_t code);
    unsigned regularLength() const;
    unsigned injectedLength() const;
    unsigned channelAt(Group group, unsigned rank) const;
    uint32_t microvoltsOf(unsigned channel);
    void calibrationDone();
    void calibrationResetDone();
    void updateInterrupts();

    const Rcc& rcc_;
    std::vector<Pin> pins_;
    PinVoltage pinVoltage_;
    int temperature_ = 25;
    InterruptLine interrupt_;
    DmaRequest regularRequest_;
    Timer conversionTimer_;
    Timer calibrationTimer_;
    Timer resetCalibrationTimer_;

    Time readyAt_ = 0;  // tSTAB after ADON's first set
    bool regularRunning_ = false;
    unsigned regularRank_ = 0;  // the next (or current) conversion's, from 0
    bool injectedRunning_ = false;
    unsigned injectedRank_ = 0;
    Group converting_ = Group::Regular;  // while the conversion timer is pending
};

}  // namespace sim
