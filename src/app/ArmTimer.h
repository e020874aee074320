#pragma once

#include <QTimer>

// Runs `timer` every `interval` ms. A timer already running at that interval keeps its
// period: setting the same interval or enabling a running timer does not restart it.
inline void ArmTimer(QTimer* timer, int interval)
{
    if (timer->interval() != interval)
        timer->setInterval(interval);
    if (!timer->isActive())
        timer->start();
}
