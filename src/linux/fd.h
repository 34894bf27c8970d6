#pragma once
// A file descriptor with one owner, closed once: when its owner goes out of scope, is given
// another, or closes it on purpose. Moved, not copied, so that no two owners ever close one number
// (the second close could hit a file opened in between under that number).

class UniqueFd {
public:
    constexpr UniqueFd() = default;
    constexpr explicit UniqueFd(int Fd) : Fd(Fd) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& Other) noexcept : Fd(Other.Release()) {}
    UniqueFd& operator=(UniqueFd&& Other) noexcept;
    ~UniqueFd() { Reset(); }

    int Get() const { return Fd; }             // the descriptor, or -1 for none
    bool IsOpen() const { return Fd >= 0; }
    // Gives the descriptor up without closing it: the caller owns it now. -1 when there was none.
    int Release();
    // Closes the descriptor held, if any, and holds Other (-1: none) from now on.
    void Reset(int Other = -1);
    // Closes the descriptor now, for a caller that must know whether the close reported an error
    // (a write error that the kernel held back). True when it closed cleanly or there was none;
    // false with errno set. EINTR counts as closed: on Linux the descriptor is gone even then, and a
    // second close could close another file.
    bool Close();

private:
    int Fd = -1;
};
