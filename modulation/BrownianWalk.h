#pragma once

#include <array>

/** The record of the Brownian module: its walk settings and the runtime values of its lanes. */
struct BrownianData
{
    static constexpr int numLanes = 7;
    static constexpr int historyLength = 10;

    double probability = 0.65; // chance that a step goes down
    int stepUp = 4;            // degrees added by a step up, 1-7
    int stepDown = 1;          // degrees taken by a step down, 1-7
    std::array<int, numLanes> laneValues {};
    int rangeTop = 7;
    int rangeBottom = -7;
    std::array<int, historyLength> history {}; // lane 0's last values, oldest first
    int stepCount = 0;
    int boundaryMode = 0; // 0: leaving the range goes back to 0; 1: it bounces
    std::array<bool, numLanes> returning {};
    std::array<double, numLanes> degreeTable { 0.0, 1.5, 3.5, 5.5, 7.0, 8.5, 10.5 };
};

/**
    One step of one lane (0-6; any other lane does nothing). A lane that bounced walks back
    toward 0 without a draw; otherwise a draw from the shared generator above the probability
    goes up by stepUp, else down by stepDown. A value that was inside the range stays inside it;
    one that was on or outside it and leaves it goes to 0 (mode 0) or bounces back inside (mode 1).
    Lane 0 also records its value in the history and counts the step.
*/
void brownianStep (BrownianData& data, int lane);
