#include "sound/SquareSynth.h"

#include <algorithm>
#include <cmath>

namespace tallybot {

namespace {

constexpr double TimerClockHz = 1193182.0;
constexpr double Pi = 3.14159265358979323846;
// Tones whose frequency passes this share of the sample rate are not played.
constexpr double HighestShare = 0.45;
// The step's cut-off, as a share of the sample rate.
constexpr double Cutoff = 0.40;
// Tones closer than this are joined, so that the small gaps of a real-time
// clock between tones played one after another do not break the wave.
constexpr double JoinSeconds = 0.0005;
constexpr double FadeSeconds = 0.001;

double windowedSinc(double x, int radius)
{
    if (std::fabs(x) >= radius)
        return 0.0;
    const double arg = 2.0 * Cutoff * x;
    const double sinc = (x == 0.0) ? 1.0 : std::sin(Pi * arg) / (Pi * arg);
    const double blackman = 0.42 + 0.5 * std::cos(Pi * x / radius) + 0.08 * std::cos(2.0 * Pi * x / radius);
    return 2.0 * Cutoff * sinc * blackman;
}

} // namespace

double pcTimerFrequency(double hz)
{
    if (!(hz > 0))
        return 0.0;
    const double divisor = std::clamp(std::round(TimerClockHz / hz), 1.0, 65535.0);
    return TimerClockHz / divisor;
}

SquareSynth::SquareSynth(double sampleRate, double amplitude)
    : rate_(sampleRate), amplitude_(amplitude), fade_(std::max<std::int64_t>(1, std::llround(sampleRate * FadeSeconds)))
{
    // The running integral of the windowed sinc from -StepRadius, normalised
    // to rise from 0 to 1: the shape of one band-limited unit step.
    const int entries = 2 * StepRadius * Phases;
    const int sub = 16;
    double sum = 0.0;
    std::array<double, 2 * StepRadius * Phases + 1> raw{};
    raw[0] = 0.0;
    for (int i = 0; i < entries; ++i) {
        const double x0 = -StepRadius + static_cast<double>(i) / Phases;
        const double dx = 1.0 / (Phases * sub);
        for (int k = 0; k < sub; ++k) {
            const double a = x0 + k * dx;
            sum += 0.5 * (windowedSinc(a, StepRadius) + windowedSinc(a + dx, StepRadius)) * dx;
        }
        raw[static_cast<std::size_t>(i) + 1] = sum;
    }
    for (std::size_t i = 0; i < raw.size(); ++i)
        table_[i] = static_cast<float>(raw[i] / sum);
    table_[raw.size()] = 1.0f;
}

double SquareSynth::stepIntegral(double x) const
{
    const double p = (x + StepRadius) * Phases;
    if (p <= 0)
        return 0.0;
    const double limit = 2.0 * StepRadius * Phases;
    if (p >= limit)
        return 1.0;
    const auto i = static_cast<std::size_t>(p);
    const double f = p - static_cast<double>(i);
    return table_[i] + (table_[i + 1] - table_[i]) * f;
}

std::int64_t SquareSynth::fadeLength(const Span& s) const
{
    return std::max<std::int64_t>(1, std::min(fade_, (s.end - s.start) / 2));
}

void SquareSynth::add(ToneSpan span)
{
    const double pc = pcTimerFrequency(span.hz);
    if (!(pc > 0) || pc > HighestShare * rate_)
        return;
    // Never before the last tone's end or where the generator has been.
    span.start = std::max({span.start, lastEnd_, genHorizon_, pos_});
    if (span.end <= span.start)
        return;

    Span s;
    s.start = span.start;
    s.end = span.end;
    s.halfPeriod = rate_ / (2.0 * pc);
    if (!spans_.empty()) {
        Span& last = spans_.back();
        const auto gap = static_cast<double>(s.start - last.end);
        // Join only while neither the generator nor the output has reached
        // the last tone's fade-out, so the decision is the same for both.
        const bool undecided = genHorizon_ + 2 < last.end - fadeLength(last) && pos_ + 2 < last.end - fadeLength(last);
        if (gap <= JoinSeconds * rate_ && undecided) {
            last.end = s.start; // the gap, if any, plays on at the old pitch
            last.joinNext = true;
            s.joinPrev = true;
        }
    }
    spans_.push_back(s);
    lastEnd_ = s.end;
}

void SquareSynth::addStep(double t, double height)
{
    const auto first = static_cast<std::int64_t>(std::ceil(t - StepRadius));
    const auto settled = static_cast<std::int64_t>(std::ceil(t + StepRadius));
    for (std::int64_t j = first; j < settled; ++j)
        acc_[static_cast<std::size_t>(j) % Ring] += height * stepIntegral(static_cast<double>(j) - t);
    delta_[static_cast<std::size_t>(settled) % Ring] += height;
    settledAt_ = std::max(settledAt_, settled + 1);
}

void SquareSynth::setLevel(std::int64_t at, double level)
{
    delta_[static_cast<std::size_t>(at) % Ring] += level - genLevel_;
    genLevel_ = level;
    settledAt_ = std::max(settledAt_, at + 1);
}

void SquareSynth::generate(std::int64_t horizon)
{
    for (;;) {
        if (!running_) {
            if (genIndex_ >= spans_.size() || spans_[genIndex_].start >= horizon)
                break;
            const Span& s = spans_[genIndex_];
            // A wave out of silence starts high, under the fade-in.
            setLevel(s.start, 1.0);
            half_ = pendingHalf_ = s.halfPeriod;
            nextEdge_ = static_cast<double>(s.start) + half_;
            running_ = true;
            continue;
        }
        const Span& s = spans_[genIndex_];
        const double limit = static_cast<double>(std::min(horizon, s.end));
        while (nextEdge_ < limit) {
            addStep(nextEdge_, -2.0 * genLevel_);
            genLevel_ = -genLevel_;
            half_ = pendingHalf_;
            nextEdge_ += half_;
        }
        if (s.end > horizon)
            break;
        const bool joined = genIndex_ + 1 < spans_.size() && spans_[genIndex_ + 1].joinPrev;
        ++genIndex_;
        if (joined)
            pendingHalf_ = spans_[genIndex_].halfPeriod; // from the next edge on
        else
            running_ = false;
    }
    genHorizon_ = std::max(genHorizon_, horizon);
}

double SquareSynth::envelope(std::int64_t j)
{
    while (outIndex_ < spans_.size() && spans_[outIndex_].end <= j)
        ++outIndex_;
    if (outIndex_ >= spans_.size() || spans_[outIndex_].start > j)
        return 0.0;
    const Span& s = spans_[outIndex_];
    const std::int64_t f = fadeLength(s);
    double env = 1.0;
    if (!s.joinPrev && j - s.start < f)
        env = 0.5 - 0.5 * std::cos(Pi * (static_cast<double>(j - s.start) + 0.5) / static_cast<double>(f));
    if (!s.joinNext && s.end - j <= f)
        env = std::min(env, 0.5 - 0.5 * std::cos(Pi * (static_cast<double>(s.end - j) - 0.5) / static_cast<double>(f)));
    return env;
}

void SquareSynth::dropDone()
{
    while (!spans_.empty() && genIndex_ > 0 && outIndex_ > 0) {
        spans_.pop_front();
        --genIndex_;
        --outIndex_;
    }
}

void SquareSynth::render(float* out, std::size_t n)
{
    if (spans_.empty() && pos_ >= settledAt_) {
        // Nothing sounds, waits or settles: the samples the loop below would
        // give, at no cost (the envelope is 0 and the ring holds nothing).
        std::fill(out, out + n, static_cast<float>(amplitude_ * 0.0 * (outLevel_ + 0.0)));
        pos_ += static_cast<std::int64_t>(n);
        genHorizon_ = std::max(genHorizon_, pos_ + StepRadius);
        return;
    }
    for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t j = pos_;
        generate(j + StepRadius + 1);
        const std::size_t r = static_cast<std::size_t>(j) % Ring;
        outLevel_ += delta_[r];
        const double env = envelope(j);
        out[i] = static_cast<float>(amplitude_ * env * (outLevel_ + acc_[r]));
        acc_[r] = 0.0;
        delta_[r] = 0.0;
        ++pos_;
        if ((pos_ & 255) == 0)
            dropDone();
    }
    dropDone();
}

} // namespace tallybot
