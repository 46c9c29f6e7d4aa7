#pragma once
// How damage values (0 intact .. 1 destroyed) change the simulation; the repairs screen shows the
// same figures.

float DamageEnginePowerFactor(float engine);         // drive torque factor
float DamageRadiatorPowerFactor(float radiator);     // drive torque factor
float DamageWindResistanceIncrease(float meanBody);  // drag x (1 + this)
float DamageHandlingFactor(float meanSuspension);    // on the lateral heat bonus
float DamageShiftTimeIncrease(float transmission);   // shift steps x (1 + this), truncated
